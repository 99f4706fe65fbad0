// The program's one text log ("logs/norvo.log" under the data folder),
// written line by line from any thread, rotated at 1 MiB into three older
// files, and the panic hook that sends every internal fault to it before the
// process ends. The line format is read back by error reports and
// diagnostics: "<record time> [LEVEL] <sanitised message>\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace norvo {

enum class LogLevel { Info, Aviso, Erro };

// "INFO", "AVISO", "ERRO".
std::string_view log_level_text(LogLevel level) noexcept;

inline constexpr std::size_t kLogMessageMaxChars = 4000;
inline constexpr std::uint64_t kLogRotateBytes = 1'048'576;

// Appends one line. Never throws and never reports to its caller: its own
// failures go to standard error. Before a file is installed, or after a
// rotation failed, lines go to standard error as they would to the file.
void write_log(LogLevel level, std::string_view message) noexcept;

// Control characters (below U+0020 and U+007F..U+009F) become blanks; only
// the first 4000 characters are kept, followed by " …" when more were given.
// Bytes that are not UTF-8 count as one character each and become U+FFFD.
std::string sanitize_log_message(std::string_view message);

// The whole line for a moment given in milliseconds since the Unix epoch.
std::string format_log_line(std::int64_t unix_ms, LogLevel level, std::string_view message);

// Same folder, file name + "." + n.
std::filesystem::path rotated_log_path(const std::filesystem::path& log_path, int n);

// Opens the file for appending (creating it) and makes it the log. Answers
// the system's error text when it cannot be opened; the log is then left as
// it was.
std::optional<std::string> install_log_file(const std::filesystem::path& log_path);

// What setup does for the log: creates "logs" in the data folder and installs
// "logs/norvo.log". On failure writes "[Norvo Log] Não foi possível abrir o
// log em arquivo: " + the error to standard error and answers false; the run
// then logs to standard error.
bool open_log_in_data_dir(const std::filesystem::path& data_dir);

// The installed file's path, if any.
std::optional<std::filesystem::path> current_log_path();

// Closes and forgets the installed file (lines go to standard error again).
void close_log_file() noexcept;

// Installs the hooks that log "[Norvo Panic] panicked at <where>: <text>" at
// ERRO and end the process: uncaught exceptions (std::set_terminate, keeping
// and calling the earlier handler) and the fatal signals SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE and SIGILL. Safe to call more than once.
void install_panic_hook();

// An internal fault: logs the panic line and ends the process.
[[noreturn]] void norvo_panic(const char* file, std::uint32_t line, std::uint32_t column,
                              std::string_view message) noexcept;
[[noreturn]] inline void norvo_panic(const char* file, int line, std::string_view message) noexcept {
  norvo_panic(file, static_cast<std::uint32_t>(line), 0, message);
}

}  // namespace norvo

#define NORVO_PANIC(msg)                                                                         \
  ::norvo::norvo_panic(std::source_location::current().file_name(),                              \
                       std::source_location::current().line(),                                   \
                       std::source_location::current().column(), (msg))
