/*
 * Brings calendar text in from disk and writes exported calendars back out. A file picked in the
 * dialog and a download named by the page both end in read_calendar_file(), which limits the size,
 * and then in extract_calendar_texts(), which opens a ZIP or takes a lone calendar and turns the
 * bytes into valid UTF-8. find_recent_download() only offers a name; read_download() takes that
 * name back later and checks it afresh, because the folder may have changed in between. Export
 * runs the other way: check the text, clean the name, ask for a location, settle the extension,
 * write. The functions share no state, and system error details go to the log while the user sees
 * a fixed sentence.
 */
#include "imports/calendar_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "imports/zip_reader.h"
#include "platform/file_dialog_ask.h"

namespace norvo::imports {

namespace {


// Only `text` is lowered, so `suffix` must be given in lower case: "A.ICS" matches ".ics", but
// nothing matches ".ICS".
bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

std::int64_t modified_ms(const struct stat& st) {
  // Worked out in 128 bits because seconds times 1000 can exceed 64 bits for an extreme timestamp;
  // such a result is clamped below. 1 s and 999,999,999 ns give 1999.
  const __int128 ms = static_cast<__int128>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  if (ms > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (ms < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Reads at most `cap` + 1 bytes, so a file that grew past the cap since it
// was measured still cannot make us hold more than that. Answers the
// system's error text on failure.
std::optional<std::string> read_capped(const std::filesystem::path& path, std::uint64_t cap,
                                       std::string& bytes, int extra_flags = 0) {
  // Non-blocking, so a named pipe chosen by mistake fails instead of
  // waiting forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) return std::string(std::strerror(errno));
  bytes.clear();
  char buffer[65536];
  // Runs on while the size equals the cap, to learn whether more follows. With a cap of 10 and 10
  // bytes held, one more read either finds the end or adds an eleventh byte, which tells the
  // caller the file is too large.
  while (bytes.size() <= cap) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing was lost, so it is tried
      // again.
      if (errno == EINTR) continue;
      // Kept before close(), which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::string(std::strerror(err));
    }
    if (n == 0) break;
    // At least 1 here, because the loop condition holds the size to `cap` or less; what the buffer
    // has beyond it is dropped.
    const std::uint64_t room = cap + 1 - bytes.size();
    bytes.append(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n))));
  }
  ::close(fd);
  return std::nullopt;
}

[[noreturn]] void file_unreadable() { throw validation_error("Não foi possível ler o arquivo."); }

[[noreturn]] void file_too_large() {
  throw validation_error("O arquivo é grande demais para importar (máximo de 30 MB).");
}

}  // namespace

json::Ordered ImportFileTextDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["name"] = name;
  o["text"] = text;
  return o;
}

json::Ordered ImportSourceDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["fileName"] = file_name;
  json::Ordered list = json::Ordered::array();
  for (const auto& f : files) list.push_back(f.to_json());
  o["files"] = std::move(list);
  return o;
}

json::Ordered RecentDownloadDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["name"] = name;
  o["modifiedMs"] = modified_ms;
  o["size"] = size;
  return o;
}

bool is_calendar_file_name(std::string_view name) {
  return ends_with_ascii_nocase(name, ".ics") || ends_with_ascii_nocase(name, ".ical") ||
         ends_with_ascii_nocase(name, ".icalendar");
}

// Accepts calendar names as well as ".zip", so this is the test for everything that can be
// imported.
bool is_zip_file_name(std::string_view name) {
  return is_calendar_file_name(name) || ends_with_ascii_nocase(name, ".zip");
}

// Looks for the marker in any letter case, and only within the first kCalendarSniffBytes bytes:
// one that starts inside that window but ends past it does not count.
bool has_vcalendar(std::string_view bytes) {
  // Lossy decoding never turns an ASCII byte into something else, so the
  // marker can be looked for in the bytes themselves.
  constexpr std::string_view kMarker = "begin:vcalendar";
  const std::string_view window = bytes.substr(0, kCalendarSniffBytes);
  if (window.size() < kMarker.size()) return false;
  for (std::size_t at = 0; at + kMarker.size() <= window.size(); ++at) {
    std::size_t i = 0;
    while (i < kMarker.size() && ascii_lower(window[at + i]) == kMarker[i]) ++i;
    if (i == kMarker.size()) return true;
  }
  return false;
}

// Joins folded lines: a line break followed by a space or tab is removed together with that one
// character, so "ab\r\n cd" becomes "abcd".
std::string unfold_calendar_lines(std::string_view bytes) {
  // Writers fold at an octet count, some of them inside a multi-byte
  // character: joined after decoding, each half would already be U+FFFD.
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      // The index just past the break: CR LF counts as one break of two bytes, a lone CR or LF as
      // one of a single byte.
      const std::size_t next = (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? i + 2 : i + 1;
      if (next < bytes.size() && (bytes[next] == ' ' || bytes[next] == '\t')) {
        // Skips exactly one blank. Further ones belong to the content: "a\r\n  b" becomes "a b".
        i = next + 1;
        continue;
      }
      // A break that folds nothing is copied as it was, so CR LF and LF files keep their own line
      // endings.
      out.append(bytes.substr(i, next - i));
      i = next;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string read_calendar_text(std::string_view bytes) {
  // The byte order mark goes first, so that the text begins with its first calendar line.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return to_valid_utf8(unfold_calendar_lines(bytes));
}

bool looks_like_zip(std::string_view bytes) {
  // Judged by content, not by name, so an archive renamed to ".ics" is still opened as one. The
  // second signature is that of a ZIP without entries.
  return bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
         bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

ImportSourceDto extract_calendar_texts(std::string source_name, std::string_view bytes) {
  ImportSourceDto out;
  out.file_name = std::move(source_name);
  if (looks_like_zip(bytes)) {
    ZipRead zip = read_zip_entries(bytes);
    if (!zip.ok()) throw validation_error(zip.refusal);
    for (auto& member : zip.members) {
      // Only the member's own name: its folders (and any "../") never
      // become part of a name the page sees.
      const std::size_t slash = member.name.rfind('/');
      // "Takeout/agenda.ics" becomes "agenda.ics". Members from different folders may end up with
      // equal names; both stay in the list, so a name is no key.
      std::string name = slash == std::string::npos ? member.name : member.name.substr(slash + 1);
      out.files.push_back({std::move(name), read_calendar_text(member.bytes)});
    }
  } else {
    if (!has_vcalendar(bytes)) throw validation_error(std::string(kNoCalendarText));
    out.files.push_back({out.file_name, read_calendar_text(bytes)});
  }
  // Reached with an empty list only for an archive that yielded no members; it gets the same words
  // as a file that holds no calendar.
  if (out.files.empty()) throw validation_error(std::string(kNoCalendarText));
  return out;
}

ImportSourceDto read_calendar_file(const std::filesystem::path& path) {
  struct stat st {};
  // stat() follows symbolic links, so a link picked in the dialog is measured and read at its
  // target. read_download() refuses links before it comes here.
  if (::stat(path.c_str(), &st) != 0) file_unreadable();
  // Refuses by the measured size first, so that an oversized file is not read at all.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxCalendarFileBytes) file_too_large();
  std::string bytes;
  if (auto err = read_capped(path, kMaxCalendarFileBytes, bytes)) {
    write_log(LogLevel::Erro, "[Norvo Importação] Falha ao ler o arquivo: " + *err);
    file_unreadable();
  }
  // Catches a file that grew after it was measured: read_capped() then returns one byte more than
  // the cap.
  if (bytes.size() > kMaxCalendarFileBytes) file_too_large();
  // A file name on Linux may hold any bytes, while this one goes into JSON text, so it is made
  // valid first.
  return extract_calendar_texts(to_valid_utf8(path.filename().string()), bytes);
}

std::filesystem::path downloads_folder(const platform::Paths& paths) {
  const platform::FolderResult r = paths.downloads_dir();
  if (!r.path) throw storage_error("Não foi possível achar a pasta Downloads.");
  return *r.path;
}

// Finds the newest importable file directly in `folder`, without entering subfolders. A file that
// fails a check is skipped, and a folder that cannot be opened gives no result instead of an
// error, since this is only an offer.
std::optional<RecentDownloadDto> find_recent_download(const std::filesystem::path& folder,
                                                      std::int64_t since_ms) {
  std::optional<RecentDownloadDto> best;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A scan that breaks off keeps the best file found up to then.
    if (ec) break;
    const std::filesystem::path& path = it->path();
    // A name that is not UTF-8 could not come back from the page as the
    // same bytes, so such a file is never offered.
    std::string name = path.filename().string();
    if (!is_valid_utf8(name) || !is_zip_file_name(name)) continue;
    struct stat st {};
    // lstat() looks at the link itself, so a symbolic link is no regular file and is passed over.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > kMaxCalendarFileBytes) continue;
    const std::int64_t when = modified_ms(st);
    // The sum is made in 128 bits because `when` may be clamped to the 64-bit limit. Were the
    // tolerance 2,000, a file from 8,500 would still pass for a `since_ms` of 10,000, as 10,500 is
    // not less.
    if (static_cast<__int128>(when) + kRecentDownloadToleranceMs < since_ms) continue;
    // On equal times the file met first stays. Testing this before the archive check saves reading
    // ZIP files that could not win anyway.
    if (best && when <= best->modified_ms) continue;
    if (ends_with_ascii_nocase(name, ".zip")) {
      std::string bytes;
      // O_NOFOLLOW makes the open fail if the file was replaced by a link after lstat().
      if (read_capped(path, kMaxCalendarFileBytes, bytes, O_NOFOLLOW)) continue;
      if (bytes.size() > kMaxCalendarFileBytes) continue;
      const ZipRead zip = read_zip_entries(bytes);
      // An archive that cannot be read or has no members must not displace an older file that can
      // be imported.
      if (!zip.ok() || zip.members.empty()) continue;
    }
    best = RecentDownloadDto{std::move(name), when, static_cast<std::uint64_t>(st.st_size)};
  }
  return best;
}

ImportSourceDto read_download(const std::filesystem::path& folder, std::string_view name) {
  // The name must be a single component of the folder, so separators, the colon and the dot names
  // are refused. The explicit length of 4 keeps the NUL in the set; in a name it would cut the
  // path short when passed to the system.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos ||
      !is_zip_file_name(name)) {
    throw validation_error("Arquivo inválido.");
  }
  const std::filesystem::path path = folder / std::string(name);
  struct stat st {};
  // A symbolic link counts as missing: the scan never offers one.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw not_found_error("O arquivo não está mais na pasta Downloads.");
  }
  return read_calendar_file(path);
}

std::string export_file_name(std::string_view suggested) {
  // Either kind of slash ends a folder part: "a/b\c" leaves "c".
  const std::size_t cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);

  std::string cleaned;
  for (std::size_t pos = 0; pos < suggested.size();) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(suggested, pos);
    const bool forbidden = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || c == ':' ||
                           c == '"' || c == '|' || c == '?' || c == '*';
    if (forbidden) {
      // Becomes a space, not nothing, so the words on both sides stay apart; the loop below then
      // folds runs of white space into one: "a: b" gives "a b".
      cleaned.push_back(' ');
    } else if (c == kInvalidScalar) {
      append_utf8(cleaned, 0xFFFD);
    } else {
      cleaned.append(suggested.substr(start, pos - start));
    }
  }
  std::string name;
  for (std::string_view piece : split_white_space(cleaned)) {
    if (!name.empty()) name.push_back(' ');
    name.append(piece);
  }
  while (name.ends_with(".ics")) name.resize(name.size() - 4);
  // Removing the extension can bare a space at the end: "plan .ics" leaves "plan " until this
  // trim.
  name = std::string(trim_white_space(name));
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    name.clear();
  } else {
    // Strips dots at both ends and keeps inner ones: in "..a.b.." the first other character is at
    // 2 and the last at 4, so 3 characters remain, "a.b". A leading dot would make the file
    // hidden.
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
  }
  std::size_t pos = 0;
  // Counts characters, not bytes, and `pos` stops on a character boundary, so the cut never splits
  // a multi-byte character. For a short name `pos` ends at its size and nothing is cut.
  for (std::size_t chars = 0; pos < name.size() && chars < kMaxExportNameChars; ++chars) {
    next_scalar(name, pos);
  }
  name.resize(pos);
  if (name.empty()) return "Calendário.ics";
  return name + ".ics";
}

std::filesystem::path with_ics_extension(std::filesystem::path chosen) {
  const std::string ext = chosen.extension().string();
  // An extension in another letter case, as in "plan.ICS", is left as the user typed it; "plan"
  // and "plan.txt" both become "plan.ics".
  if (ext.size() == 4 && ends_with_ascii_nocase(ext, ".ics")) return chosen;
  chosen.replace_extension("ics");
  return chosen;
}

std::optional<ImportSourceDto> pick_calendar_file(platform::FileDialogs* dialogs,
                                                  const std::string& window) {
  const platform::OpenFileRequest request{
      .parent_window = window,
      .title = "Escolher o arquivo do calendário",
      .filters = {{"Calendário (.ics ou .zip do Google)", {"ics", "ical", "zip"}}},
      .start_folder = std::nullopt,
  };
  const auto chosen = platform::ask_open_location(dialogs, request, "[Norvo Importação] Falha no diálogo de abrir: ",
                                                  "Não foi possível abrir o diálogo.");
  // No choice was made, which is not an error: the caller gets an empty result.
  if (!chosen) return std::nullopt;
  if (!chosen->path) throw validation_error("O arquivo escolhido não está numa pasta do computador.");
  return read_calendar_file(*chosen->path);
}

std::optional<std::filesystem::path> save_exported_calendar(
    platform::FileDialogs* dialogs, const std::string& window,
    const std::optional<std::filesystem::path>& documents, std::string_view suggested_name,
    std::string_view text) {
  // Checked before the dialog opens, so the user is not asked for a place for text that would be
  // refused. The match is exact: lower case or a leading byte order mark fails it.
  if (text.size() > kMaxExportBytes || !text.starts_with("BEGIN:VCALENDAR")) {
    throw validation_error("O calendário exportado não pôde ser montado.");
  }
  platform::SaveFileRequest request{
      .parent_window = window,
      .title = "Exportar o calendário",
      .file_name = export_file_name(suggested_name),
      .filters = {{"Calendário (.ics)", {"ics"}}},
      .start_folder = std::nullopt,
  };
  std::error_code ec;
  // The error code overload does not throw, so a missing or unreadable folder just leaves the
  // start folder unset.
  if (documents && std::filesystem::is_directory(*documents, ec)) request.start_folder = documents;

  const auto chosen = platform::ask_save_location(dialogs, request, "[Norvo Exportação] Falha no diálogo de salvar: ",
                                                  "Não foi possível abrir o diálogo.");
  if (!chosen) return std::nullopt;
  if (!chosen->path) throw validation_error("Escolha uma pasta do computador.");
  // Settled after the dialog because the user can type any name there. The path returned below is
  // this one, which may differ from the one chosen.
  const std::filesystem::path target = with_ics_extension(*chosen->path);
  if (auto err = write_file_atomically(target, text)) {
    write_log(LogLevel::Erro, "[Norvo Exportação] Falha ao gravar o .ics: " + err->message);
    throw storage_error("Não foi possível salvar o arquivo. Confira se a pasta permite gravar.");
  }
  return target;
}

}  // namespace norvo::imports
