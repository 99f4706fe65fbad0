/*
 * Appends timestamped lines to a size-rotated log file, and turns fatal signals, uncaught
 * exceptions and explicit panics into a last log entry before the process ends. Normal logging
 * formats the line first, then takes one lock to check the size, rotate if needed and write; with
 * no file open, lines go to stderr. The signal path can't take that lock, so it reads an atomic
 * copy of the descriptor and builds its text in a fixed buffer. The panic paths share one flag, so
 * the first to set it reports and later ones go straight to ending the process.
 */
#include "core/log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include "core/text.h"
#include "core/time.h"

namespace norvo {
namespace {

// mu guards path and fd. An fd of -1 means no file is open, which sends log lines to stderr.
struct LogFile {
  std::mutex mu;
  std::filesystem::path path;
  int fd = -1;
};

LogFile& log_file() {
  static LogFile* state = new LogFile;  // never destroyed: threads may log during exit
  return *state;
}

// The open descriptor as the signal handler sees it; it takes no lock.
std::atomic<int> g_signal_fd{-1};
// Set by exchange, so exactly one caller sees false and writes the report. The abort() that ends a
// panic raises SIGABRT, and this flag stops the signal handler from reporting the same failure
// again.
std::atomic<bool> g_panicking{false};

// Loops because write() may accept only part of the bytes or be interrupted by a signal. It
// neither locks nor allocates, which lets on_fatal_signal use it. On failure errno still holds the
// cause for the caller.
bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Joins both parts so they normally leave in one write and don't interleave with other output. If
// the allocation throws, only the prefix is written and the detail is dropped.
void to_stderr(std::string_view prefix, std::string_view detail) noexcept {
  try {
    std::string text;
    text.reserve(prefix.size() + detail.size() + 1);
    text.append(prefix).append(detail).push_back('\n');
    write_all(STDERR_FILENO, text);
  } catch (...) {
    write_all(STDERR_FILENO, prefix);
    write_all(STDERR_FILENO, "\n");
  }
}

// Changes both copies of the descriptor together; assigning state.fd alone would leave the signal
// handler writing to a stale descriptor number.
void set_fd_locked(LogFile& state, int fd) noexcept {
  state.fd = fd;
  g_signal_fd.store(fd);
}

int open_append(const std::filesystem::path& path) noexcept {
  // O_APPEND puts each write at the current end of the file, O_CLOEXEC keeps the descriptor out of
  // exec'd programs, and 0600 limits a newly created file to its owner.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Inside the lock. On failure the log stays without a file for the rest of
// the run.
bool rotate_locked(LogFile& state) noexcept {
  ::close(state.fd);
  set_fd_locked(state, -1);
  auto fail = [](const std::string& why) {
    to_stderr("[Norvo Log] Falha ao rotacionar o log: ", why);
    return false;
  };
  try {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Answers whether the path exists; any other lookup failure stops the rotation.
    auto exists = [&ec](const fs::path& p) {
      struct stat st {};
      // lstat doesn't follow links, so a dangling symlink counts as existing and gets moved or
      // removed like a file.
      if (::lstat(p.c_str(), &st) == 0) return true;
      if (errno != ENOENT) ec = std::error_code(errno, std::generic_category());
      return false;
    };
    const fs::path oldest = rotated_log_path(state.path, 3);
    if (exists(oldest)) fs::remove(oldest, ec);
    if (ec) return fail(ec.message());
    // Goes from high to low because rename replaces its target: .2 becomes .3 before .1 becomes
    // .2. Counting upwards would overwrite .2 before it had been moved.
    for (int n = 2; n >= 1; --n) {
      const fs::path from = rotated_log_path(state.path, n);
      if (exists(from)) fs::rename(from, rotated_log_path(state.path, n + 1), ec);
      if (ec) return fail(ec.message());
    }
    fs::rename(state.path, rotated_log_path(state.path, 1), ec);
    if (ec) return fail(ec.message());
    const int fd = open_append(state.path);
    if (fd < 0) return fail(errno_text(errno));
    set_fd_locked(state, fd);
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string_view log_level_text(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Aviso: return "AVISO";
    case LogLevel::Erro: return "ERRO";
  }
  return "ERRO";
}

// Replaces control characters, line breaks included, with spaces so that a message stays on one
// log line, and invalid UTF-8 with U+FFFD. The limit counts code points, not bytes.
std::string sanitize_log_message(std::string_view message) {
  std::string out;
  // A code point takes at most 4 bytes in UTF-8, and the final 4 cover the space and the 3-byte
  // ellipsis.
  out.reserve(std::min(message.size(), kLogMessageMaxChars * 4) + 4);
  std::size_t chars = 0;
  std::size_t pos = 0;
  while (pos < message.size()) {
    // Checked only while input remains, so a message of exactly the maximum length gets no
    // ellipsis.
    if (chars == kLogMessageMaxChars) {
      out.append(" \u2026");
      break;
    }
    const std::size_t start = pos;
    const char32_t c = next_scalar(message, pos);
    if (c == kInvalidScalar)
      append_utf8(out, 0xFFFD);
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      out.push_back(' ');
    else
      out.append(message.substr(start, pos - start));
    ++chars;
  }
  return out;
}

std::string format_log_line(std::int64_t unix_ms, LogLevel level, std::string_view message) {
  const std::string text = sanitize_log_message(message);
  const std::string_view lvl = log_level_text(level);
  std::string line(kRecordTimeLength, '\0');
  format_record_time_into(unix_ms, line.data());
  // The 5 covers the fixed characters: " [" and "] " plus the newline.
  line.reserve(kRecordTimeLength + lvl.size() + text.size() + 5);
  line.append(" [").append(lvl).append("] ").append(text).push_back('\n');
  return line;
}

std::filesystem::path rotated_log_path(const std::filesystem::path& log_path, int n) {
  std::filesystem::path out = log_path;
  // += extends the file name without adding a separator, so norvo.log with n = 1 gives
  // norvo.log.1.
  out += "." + std::to_string(n);
  return out;
}

void write_log(LogLevel level, std::string_view message) noexcept {
  try {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::string line = format_log_line(ms, level, message);
    LogFile& state = log_file();
    std::lock_guard lock(state.mu);
    if (state.fd < 0) {
      write_all(STDERR_FILENO, line);
      return;
    }
    struct stat st {};
    // The size is tested before writing, so the file can pass the limit by the line that crosses
    // it. If fstat fails, rotation is skipped and the line is still appended.
    if (::fstat(state.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kLogRotateBytes &&
        !rotate_locked(state)) {
      // Nothing is lost silently: the line the rotation held up goes where
      // every later line goes.
      write_all(STDERR_FILENO, line);
      return;
    }
    if (!write_all(state.fd, line)) to_stderr("[Norvo Log] Falha ao gravar no log: ", errno_text(errno));
  } catch (const std::exception& e) {
    to_stderr("[Norvo Log] Falha ao gravar no log: ", e.what());
  } catch (...) {
    to_stderr("[Norvo Log] Falha ao gravar no log: ", "erro desconhecido");
  }
}

// Returns the error text, or nullopt on success. The new file is opened before the old one is
// closed, so a failure leaves the current log in use.
std::optional<std::string> install_log_file(const std::filesystem::path& log_path) {
  const int fd = open_append(log_path);
  if (fd < 0) return errno_text(errno);
  LogFile& state = log_file();
  std::lock_guard lock(state.mu);
  if (state.fd >= 0) ::close(state.fd);
  state.path = log_path;
  set_fd_locked(state, fd);
  return std::nullopt;
}

bool open_log_in_data_dir(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const std::filesystem::path dir = data_dir / "logs";
  std::filesystem::create_directories(dir, ec);
  std::optional<std::string> error;
  if (ec)
    error = ec.message();
  else
    error = install_log_file(dir / "norvo.log");
  if (error) to_stderr("[Norvo Log] Não foi possível abrir o log em arquivo: ", *error);
  return !error;
}

void close_log_file() noexcept {
  LogFile& state = log_file();
  std::lock_guard lock(state.mu);
  if (state.fd >= 0) ::close(state.fd);
  set_fd_locked(state, -1);
  state.path.clear();
}

// ---- panic hook ----------------------------------------------------------

namespace {

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Slot i holds the action that kFatalSignals[i] had before installation; the handler relies on
// both arrays sharing that order.
std::array<struct sigaction, 5> g_previous_actions{};
std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_install_once;

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
  }
  return "?";
}

// Fixed-size text building that a signal handler may use.
struct SignalLine {
  // Not NUL-terminated: len marks the end, and text past 256 bytes is cut off.
  char buf[256];
  std::size_t len = 0;
  void add(const char* s) noexcept {
    while (*s && len < sizeof buf) buf[len++] = *s++;
  }
  void add_hex(std::uintptr_t v) noexcept {
    add("0x");
    char digits[2 * sizeof v];
    // Fills from the last digit backwards and keeps leading zeros, so with 8-byte pointers 0x1f
    // prints as 0x followed by fourteen zeros and 1f.
    for (std::size_t i = 0; i < sizeof digits; ++i) {
      digits[sizeof digits - 1 - i] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    }
    for (char d : digits)
      if (len < sizeof buf) buf[len++] = d;
  }
};

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!g_panicking.exchange(true)) {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    SignalLine line;
    // The time formatter fills the first kRecordTimeLength bytes directly, so len must already
    // point past them for add() to append.
    line.len = kRecordTimeLength;
    format_record_time_into(static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000,
                            line.buf);
    line.add(" [ERRO] [Norvo Panic] panicked at fatal signal: ");
    line.add(signal_name(sig));
    // abort() involves no faulting address, so si_addr is printed only for the other signals.
    if (sig != SIGABRT && info != nullptr) {
      line.add(" (address ");
      line.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
      line.add(")");
    }
    line.add("\n");
    const int fd = g_signal_fd.load();
    const std::string_view text(line.buf, line.len);
    if (fd >= 0) write_all(fd, text);
    write_all(STDERR_FILENO, text);
  }
  std::size_t slot = 0;
  while (slot < kFatalSignals.size() && kFatalSignals[slot] != sig) ++slot;
  // Chains to the handler that was there before, choosing the member by SA_SIGINFO because the two
  // handler forms take different arguments.
  const struct sigaction& previous = g_previous_actions[slot];
  errno = saved_errno;
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
  // The default action ends the process once this handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string type_name(const std::type_info* type) {
  if (type == nullptr) return "?";
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, hence free as the deleter. If demangling fails, the
  // mangled name is used.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : type->name();
}

void on_terminate() {
  if (!g_panicking.exchange(true)) {
    std::string where = "uncaught exception";
    std::string text = "std::terminate sem exceção ativa";
    if (std::exception_ptr current = std::current_exception()) {
      where += " (" + type_name(abi::__cxa_current_exception_type()) + ")";
      try {
        // Rethrowing is how the exception's type can be matched to reach what().
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        text = e.what();
      } catch (...) {
        text = "exceção sem texto";
      }
    }
    // The line break in this text reaches the log as a space, since write_log sanitizes the
    // message.
    write_log(LogLevel::Erro, "[Norvo Panic] panicked at " + where + ":\n" + text);
  }
  if (g_previous_terminate != nullptr && g_previous_terminate != &on_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void install_panic_hook() {
  // Runs once because a second pass would save our own handlers as the previous ones, and
  // on_fatal_signal would then call itself.
  std::call_once(g_install_once, [] {
    g_previous_terminate = std::set_terminate(&on_terminate);
    // Room to report a stack overflow of the thread that installs the hook.
    static std::array<char, 64 * 1024> alt_stack;
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    ::sigaltstack(&ss, nullptr);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_sigaction = &on_fatal_signal;
      // SA_ONSTACK makes the handler run on the alternate stack; without it, an overflowed stack
      // would leave no room to report.
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
    }
  });
}

// Logs the location and message, repeats them on stderr, then aborts. If a panic is already being
// reported, it aborts without adding another report.
void norvo_panic(const char* file, std::uint32_t line, std::uint32_t column,
                 std::string_view message) noexcept {
  if (!g_panicking.exchange(true)) {
    try {
      const std::string where = std::string(file ? file : "?") + ":" + std::to_string(line) + ":" +
                                std::to_string(column);
      write_log(LogLevel::Erro, "[Norvo Panic] panicked at " + where + ":\n" + std::string(message));
      to_stderr("panicked at " + where + ":\n", message);
    } catch (...) {
      to_stderr("[Norvo Panic] panicked", "");
    }
  }
  std::abort();
}

}  // namespace norvo
