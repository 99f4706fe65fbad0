// Synchronous commands of the application core that answer from the
// configuration and the shell services: version and application
// information, the data folder, and the page's log lines.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "app_config.h"
#include "commands.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "shell_services.h"

namespace norvo {

namespace {

// One allowance for errors and warnings together.
constexpr std::uint32_t kFrontendLinesPerMinute = 30;

// The clock minute in which the page last wrote and how many lines it wrote
// in it.
struct FrontendLogWindow {
  // Guards both fields below, which have to change together.
  std::mutex mu;
  std::int64_t minute = 0;
  std::uint32_t count = 0;
};

// The local static gives the whole process a single window, and C++ makes its first initialization
// thread-safe.
FrontendLogWindow& frontend_window() {
  static FrontendLogWindow w;
  return w;
}

}  // namespace

bool admit_frontend_line(std::int64_t unix_seconds) {
  // Integer division cuts toward zero, so negative times are shifted to round down: -1 gives -60 /
  // 60 = -1, and -61 gives -120 / 60 = -2. Without the shift, seconds -59 to 59 would all fall in
  // minute 0.
  const std::int64_t minute = unix_seconds >= 0 ? unix_seconds / 60 : (unix_seconds - 59) / 60;
  auto& w = frontend_window();
  std::lock_guard lock(w.mu);
  if (w.minute == minute) {
    if (w.count >= kFrontendLinesPerMinute) return false;
    ++w.count;
    return true;
  }
  // Any other minute starts a new count, even an earlier one, so a clock set back does not keep
  // the page locked out.
  w.minute = minute;
  w.count = 1;
  return true;
}

void register_app_commands(CommandRegistry& r, const CommandEnv& env) {
  r.sync("get_app_version", [](const Call&) -> Body {
    return [] { return json::write(json::Value(app_version())); };
  });

  r.sync("app_info", [](const Call&) -> Body {
    return [] {
      const DataFolder folder = data_folder();
      const std::string version = app_version();
      json::Ordered dto;
      dto["version"] = version;
      dto["isTestVersion"] = is_test_version(version);
      dto["dataDir"] = folder.path.string();
      dto["logsDir"] = (folder.path / "logs").string();
      dto["backupsDir"] = (folder.path / "backups").string();
      dto["isIsolatedProfile"] = folder.isolated_profile;
      return json::write(dto);
    };
  });

  r.sync("open_data_folder", [](const Call&) -> Body {
    return [] {
      open_folder(data_folder().path);
      return std::string("null");
    };
  });

  // The pointer is copied because the handler runs after registration; the clock itself must
  // outlive the registry.
  Clock* clock = env.clock;
  r.sync("log_frontend_event", [clock](const Call& c) -> Body {
    auto level = c.arg<std::string>("level");
    auto message = c.arg<std::string>("message");
    return [clock, level = std::move(level), message = std::move(message)] {
      LogLevel chosen;
      if (level == "error") {
        chosen = LogLevel::Erro;
      } else if (level == "warn") {
        chosen = LogLevel::Aviso;
      } else {
        throw TextRejection("Nível de log inválido.");
      }
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                            clock->now_utc().time_since_epoch())
                            .count();
      // A line over the limit is dropped without an error and the page still gets null. The level
      // is checked earlier, so an unknown one does not use up the allowance.
      if (admit_frontend_line(secs)) write_log(chosen, "[Interface] " + message);
      return std::string("null");
    };
  });
}

}  // namespace norvo
