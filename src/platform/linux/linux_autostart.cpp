/*
 * Reads, writes and removes the XDG autostart entry that starts the program at sign-in. A program
 * path goes through two encodings on its way into the Exec line, argument quoting with doubled
 * percent signs and then string escaping, and read() undoes them in reverse order. write() builds
 * a fresh entry, merges it into a file already there through updated_entry(), and swaps the result
 * in by rename. entry_path() picks the file for all three operations, so they agree on it as long
 * as the environment stays the same.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/linux/linux_platform.h"

namespace norvo::platform {

namespace {

// Characters that make an Exec argument need double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The outer encoding layer. A raw line break in a value would end the line early, because entries
// are parsed line by line.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Accepts \s for a space as well, which the escaping side does not produce. A trailing lone
// backslash or an unknown escape yields nothing, and callers then treat the whole value as
// malformed.
std::optional<std::string> unescape_string_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 's': out += ' '; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::string sys_error(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

// For example, /opt/my app/50% becomes "/opt/my app/50%%" including the quotes. The path /a$b
// becomes "/a\$b" after quoting and "/a\\$b" in the file, since the string escaping doubles the
// backslash.
std::string desktop_exec_value(const std::string& executable) {
  std::string arg;
  // An empty path still has to count as an argument, so it is written as a pair of quotes.
  if (executable.empty() || executable.find_first_of(kReserved) != std::string::npos) {
    arg = "\"";
    for (char c : executable) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  } else {
    arg = executable;
  }
  std::string fields;
  for (char c : arg) {
    fields += c;
    // A single % would start a field code such as %f, which the launcher expands.
    if (c == '%') fields += '%';
  }
  return escape_string_value(fields);
}

namespace {

struct ExecProgram {
  std::string program;
  std::size_t end = 0;  // where the first argument ends in the unescaped value
};

// The first argument of an unescaped Exec value.
std::optional<ExecProgram> first_exec_argument(const std::string& v) {
  std::size_t i = v.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  std::string raw;
  std::size_t end;
  if (v[i] == '"') {
    for (++i;; ++i) {
      if (i >= v.size()) return std::nullopt;  // unterminated quote
      char c = v[i];
      if (c == '"') break;
      // A backslash makes the next character literal, so an escaped quote does not end the
      // argument.
      if (c == '\\') {
        if (++i >= v.size()) return std::nullopt;
        c = v[i];
      }
      raw += c;
    }
    // One past the closing quote, so what remains of the value begins with the space before the
    // next argument.
    end = i + 1;
  } else {
    end = v.find(' ', i);
    if (end == std::string::npos) end = v.size();
    raw = v.substr(i, end - i);
  }
  ExecProgram out;
  out.end = end;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    out.program += raw[k];
    // Undoes the doubling, so 50%% gives 50%; a single % is kept as it is.
    if (raw[k] == '%' && k + 1 < raw.size() && raw[k + 1] == '%') ++k;
  }
  return out;
}

// The Exec value naming `executable` and keeping the arguments that
// followed the old program.
std::string exec_with_program(const std::string& old_value, const std::string& executable) {
  std::string out = desktop_exec_value(executable);
  auto unescaped = unescape_string_value(old_value);
  // When the old value cannot be parsed its arguments are dropped and only the new program is
  // written.
  if (!unescaped) return out;
  auto first = first_exec_argument(*unescaped);
  if (!first) return out;
  // The remainder keeps its leading space and is escaped again because it was cut from unescaped
  // text: /old/app --tray with /new/app gives /new/app --tray.
  return out + escape_string_value(std::string_view(*unescaped).substr(first->end));
}

struct EntryLine {
  std::string key, value;  // empty key: not a key line
};

EntryLine parse_entry_line(std::string_view line) {
  const auto eq = line.find('=');
  if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string_view::npos) return {};
  std::string key(line.substr(0, eq)), value(line.substr(eq + 1));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  // For a blank value find_first_not_of returns npos, and erase then clears the whole string.
  value.erase(0, value.find_first_not_of(' '));
  return {key, value};
}

// An existing entry pointed at `executable` and switched on, every other
// line (other keys, comments, other groups) kept as it was.
std::string updated_entry(std::string_view text, const std::string& executable,
                          const std::string& fresh_group) {
  std::string out;
  bool in_group = false, seen_group = false, exec_written = false;
  // Adds the Exec line that the group turned out to lack. It has to run before in_group changes at
  // the next header, and once more after the last line for a group that ends with the file.
  auto close_group = [&] {
    if (!in_group || exec_written) return;
    // A file ending in a bare [Desktop Entry] without a line break would otherwise get Exec glued
    // to the header.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "Exec=" + desktop_exec_value(executable) + "\n";
    exec_written = true;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    // Untouched lines are copied from raw, so a CRLF ending survives; line is the stripped form
    // used for comparing.
    std::string_view raw = text.substr(pos, next - pos);  // with its line break
    std::string_view line = raw.substr(0, raw.size() - (raw.ends_with('\n') ? 1 : 0));
    const bool cr = line.ends_with('\r');
    if (cr) line.remove_suffix(1);
    const std::string eol = cr ? "\r\n" : "\n";
    pos = next;
    if (!line.empty() && line[0] == '[') {
      close_group();
      // Only the first group of this name is edited; a later one is copied through.
      in_group = line == "[Desktop Entry]" && !seen_group;
      if (in_group) {
        seen_group = true;
        exec_written = false;
      }
      out += raw;
      continue;
    }
    const EntryLine kv = in_group ? parse_entry_line(line) : EntryLine{};
    if (kv.key == "Exec") {
      out += "Exec=" + exec_with_program(kv.value, executable) + eol;
      exec_written = true;
    } else if (kv.key == "Hidden" && kv.value == "true") {
      out += "Hidden=false" + eol;
    } else if (kv.key == "X-GNOME-Autostart-enabled" && kv.value == "false") {
      out += "X-GNOME-Autostart-enabled=true" + eol;
    } else {
      out += raw;
      if (!raw.ends_with('\n')) out += '\n';
    }
  }
  close_group();
  // Without such a group the fresh one goes in front and the old text follows, so an empty file
  // gives just the fresh group.
  return seen_group ? out : fresh_group + out;
}

}  // namespace

std::optional<std::string> desktop_exec_program(const std::string& value) {
  auto unescaped = unescape_string_value(value);
  if (!unescaped) return std::nullopt;
  auto first = first_exec_argument(*unescaped);
  if (!first) return std::nullopt;
  return first->program;
}

LinuxAutostart::LinuxAutostart(const Environment& env, std::string app_identifier,
                               std::string app_name)
    : env_(env), identifier_(std::move(app_identifier)), name_(std::move(app_name)) {}

std::optional<std::filesystem::path> LinuxAutostart::entry_path(std::string& error) const {
  std::filesystem::path config;
  // XDG: a relative XDG_CONFIG_HOME is invalid and must be ignored.
  if (auto x = env_.get("XDG_CONFIG_HOME"); x && !x->empty() && (*x)[0] == '/') {
    config = *x;
  } else if (auto h = env_.get("HOME"); h && !h->empty() && (*h)[0] == '/') {
    config = std::filesystem::path(*h) / ".config";
  } else {
    error = "pasta de configuração do usuário desconhecida (HOME não definido)";
    return std::nullopt;
  }
  return config / "autostart" / (identifier_ + ".desktop");
}

// A missing entry, one switched off and one without Exec are successful reads with no program; an
// unreadable file or a malformed Exec is a failure with a message. The choice is made after the
// whole file is read, so key order does not matter and the last Exec wins.
AutostartRead LinuxAutostart::read() const {
  std::string error;
  auto path = entry_path(error);
  if (!path) return {false, std::nullopt, error};
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) return {true, std::nullopt, {}};
    return {false, std::nullopt, sys_error("leitura da entrada de início automático", errno)};
  }
  std::optional<std::string> exec;
  bool in_group = false, off = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    value.erase(0, value.find_first_not_of(' '));
    if (key == "Exec") exec = value;
    // The desktop's own settings switch an entry off this way.
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      off = true;
    }
  }
  // getline also stops on a read error; without this check a half-read file could pass for one
  // that has no Exec.
  if (in.bad()) return {false, std::nullopt, "leitura da entrada de início automático falhou"};
  if (off || !exec) return {true, std::nullopt, {}};
  auto program = desktop_exec_program(*exec);
  if (!program) return {false, std::nullopt, "linha Exec ilegível na entrada de início automático"};
  return {true, *program, {}};
}

bool LinuxAutostart::write(const std::string& executable, std::string& error) {
  auto path = entry_path(error);
  if (!path) return false;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) {
    error = "criação de " + path->parent_path().string() + ": " + ec.message();
    return false;
  }
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << escape_string_value(name_) << "\n"
       << "Exec=" << desktop_exec_value(executable) << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  std::string body = text.str();
  // An entry that is there keeps what a user or the desktop put in it.
  std::ifstream in(*path, std::ios::binary);
  if (in) {
    std::ostringstream existing;
    existing << in.rdbuf();
    if (in.bad()) {
      error = "leitura da entrada de início automático falhou";
      return false;
    }
    body = updated_entry(existing.str(), executable, body);
  } else if (errno != ENOENT) {
    error = sys_error("leitura da entrada de início automático", errno);
    return false;
  }
  // Placed beside the entry so the rename stays within one file system and replaces the entry in
  // one step. The process id keeps two running programs from sharing a temporary file.
  const std::filesystem::path tmp = path->string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // The explicit flush brings out a failed write, such as on a full disk, while the old entry is
    // still in place.
    if (!out || !out.write(body.data(), std::streamsize(body.size())) || !out.flush()) {
      error = sys_error("escrita da entrada de início automático", errno);
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path->c_str()) != 0) {
    // The message is built before the clean-up, which may change errno.
    error = sys_error("troca da entrada de início automático", errno);
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

bool LinuxAutostart::remove(std::string& error) {
  auto path = entry_path(error);
  if (!path) return false;
  // A file or folder that is already missing is the wanted end state, so it counts as success.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    error = sys_error("remoção da entrada de início automático", errno);
    return false;
  }
  return true;
}

}  // namespace norvo::platform
