/*
 * Turns free text into usable file names and writes files through a temporary, so that a target is
 * not seen half written. Characters and bytes are limited separately: 120 characters of UTF-8 can
 * take up to 480 bytes, more than the 255 one file name may hold, so safe_file_name bounds the
 * first and fit_file_name the second. Free names are searched for by counting up from 2, against a
 * set or against a folder.
 */
#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/ids.h"
#include "core/text.h"

namespace norvo {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Compares the part before the first dot in ASCII upper case: "nul.txt" counts as NUL and "com1"
// as COM1, while "COM10" is one character too long.
bool is_reserved_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

FileWriteError system_failure(int err) {
  const std::error_code code(err, std::generic_category());
  return {code, code.message()};
}

// Asks about the entry itself and not a link's target, so a dangling link still counts as taken.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  return !ec && fs::exists(status);
}

}  // namespace

std::string safe_file_name(std::string_view name, std::string_view fallback) {
  const std::string valid = to_valid_utf8(name);
  std::string mapped;
  mapped.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = next_scalar(valid, pos);
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        mapped.push_back('-');
        break;
      default:
        if (is_control(c))
          mapped.push_back(' ');
        else
          append_utf8(mapped, c);
    }
  }
  // Control characters are blanks by now, so a tab or line break between two words also ends as a
  // single blank.
  std::string joined;
  for (std::string_view piece : split_white_space(mapped)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  // Counts code points, not bytes: each call moves cut past one whole character.
  std::size_t cut = 0;
  for (std::size_t count = 0; cut < joined.size() && count < kFileNameMaxChars; ++count)
    next_scalar(joined, cut);
  // Trimmed after the cut, because the cut itself can leave a blank or dot at the end. A name such
  // as "..." leaves nothing and gives the fallback as it stands.
  std::string_view text = std::string_view(joined).substr(0, cut);
  while (!text.empty() && (text.front() == ' ' || text.front() == '.')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
  if (text.empty()) return std::string(fallback);
  std::string result(text);
  if (is_reserved_device_name(result)) result += " (nota)";
  return result;
}

std::string export_safe_name(std::string_view name, std::string_view fallback) {
  std::string text(name);
  // Working on single bytes is enough: in UTF-8 these ASCII values do not occur inside longer
  // characters.
  for (char& c : text)
    if (c == '#' || c == '[' || c == ']' || c == '^' || c == '|') c = '-';
  return safe_file_name(text, fallback);
}

std::string dedupe_name(std::string_view name, std::set<std::string>& used) {
  std::string candidate(name);
  for (unsigned long n = 2;; ++n) {
    // The insertion is both test and reservation. With "a" in the set, "A" is refused, then "A
    // (2)" is returned and "a (2)" recorded.
    if (used.insert(to_lower_full(candidate)).second) return candidate;
    candidate = std::string(name) + " (" + std::to_string(n) + ")";
  }
}

fs::path unique_folder_path(const fs::path& folder, std::string_view name) {
  fs::path candidate = folder / fs::path(std::string(name));
  for (unsigned long n = 2; exists_at(candidate); ++n)
    candidate = folder / fs::path(std::string(name) + " (" + std::to_string(n) + ")");
  return candidate;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte left out. For "aé" (three bytes) and a limit of 2 it is a
  // continuation byte, so cut falls to 1 and "a" is kept.
  std::size_t cut = max_bytes;
  // Back off continuation bytes (10xxxxxx) so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string fit_file_name(std::string_view name, std::string_view extension) {
  // The min keeps the unsigned subtraction from wrapping on a very long extension. For "md" the
  // room is 255 - 3 = 252 bytes.
  const std::size_t room = kFileNameMaxBytes - std::min(kFileNameMaxBytes, extension.size() + 1);
  std::string_view kept = name;
  if (kept.size() > room) kept = trim_white_space(cut_at_char_boundary(kept, room));
  return std::string(kept) + "." + std::string(extension);
}

fs::path ensure_extension(const fs::path& path, std::string_view extension) {
  const std::string file = path.filename().string();
  const auto dot = file.rfind('.');
  // A leading dot is not an extension: ".notes" with "md" becomes ".notes.md".
  if (dot != std::string::npos && dot != 0) return path;
  fs::path result = path;
  result.replace_filename(file + "." + std::string(extension));
  return result;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // An empty file sets only the failbit of s, which is not tested, so it gives an empty string and
  // not nullopt.
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::optional<FileWriteError> write_file_atomically(const fs::path& target,
                                                    std::string_view bytes, mode_t mode) {
  const std::string file = target.filename().string();
  if (file.empty() || file == "." || file == "..")
    return FileWriteError{std::make_error_code(std::errc::invalid_argument), "destino sem nome"};
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // "." + name + "." + 8 digits + ".tmp": the name gives way so the whole
  // still fits in one file name.
  constexpr std::size_t kSuffixBytes = 1 + 1 + 8 + 4;
  // Leaves at most 255 - 14 = 241 bytes of the target's name.
  const std::string stem(cut_at_char_boundary(file, kFileNameMaxBytes - kSuffixBytes));
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temporary = folder / ("." + stem + "." + new_uuid_v4().to_simple_string().substr(0, 8) + ".tmp");
    // O_EXCL refuses a name already in use; only that case earns another random name, up to eight
    // tries.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return system_failure(errno);
  }
  if (fd < 0) return system_failure(EEXIST);
  // Takes the error number as an argument because unlink may overwrite errno.
  auto fail = [&](int err) {
    ::unlink(temporary.c_str());
    return system_failure(err);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    // write may accept only part of the bytes; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename, or a crash could leave the target's name on content that never
  // reached the disk.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder's entry.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure from here on is not reported, as the target has already been replaced.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace norvo
