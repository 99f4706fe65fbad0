// Names and writes of the files the program makes for the user: free text
// turned into a name every desktop file system accepts, names kept unique in
// a folder, extensions completed, and files written so that the target is
// either left as it was or replaced by the whole new content.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace norvo {

inline constexpr std::size_t kFileNameMaxChars = 120;
// What one file name may hold on the desktop's file systems, in bytes.
inline constexpr std::size_t kFileNameMaxBytes = 255;

// The longest start of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 character.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// `name` + "." + `extension`, the name cut (at a character boundary, white
// space at the cut trimmed) so that the whole fits in one file name.
std::string fit_file_name(std::string_view name, std::string_view extension);

// Separators and reserved characters become "-", control characters blanks,
// white space runs one blank; cut to 120 characters, blanks and dots trimmed
// from the ends; empty gives `fallback`; device names get " (nota)".
std::string safe_file_name(std::string_view name, std::string_view fallback);

// As safe_file_name, with "#", "[", "]", "^" and "|" also made "-" (they
// mean something in the links of exported Markdown).
std::string export_safe_name(std::string_view name, std::string_view fallback);

// The first of name, "name (2)", "name (3)"… whose lower-case form is not in
// `used`; that form is added to `used`.
std::string dedupe_name(std::string_view name, std::set<std::string>& used);

// folder/name, or folder/"name (n)" for the first n from 2 at which nothing
// exists. Reserves nothing.
std::filesystem::path unique_folder_path(const std::filesystem::path& folder,
                                         std::string_view name);

// Appends "." + extension when the file name has no extension of its own.
std::filesystem::path ensure_extension(const std::filesystem::path& path,
                                       std::string_view extension);

// The whole content of a file, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

struct FileWriteError {
  std::error_code code;
  std::string message;  // "destino sem nome", or the system's text
};

// Writes `bytes` to a fresh temporary beside the target, flushes it to disk
// and renames it onto the target. On failure the temporary is removed and an
// earlier target is left unchanged. The temporary is created exclusively and
// named "." + the target's name (cut to fit) + "." + 8 hex digits + ".tmp",
// so it fits wherever the target's own name does.
std::optional<FileWriteError> write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    mode_t mode = 0666);

}  // namespace norvo
