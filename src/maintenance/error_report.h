// The automatic error report: the ERRO lines of the log that were not sent
// yet, scrubbed of personal data, grouped by kind and text, posted to the
// server in at most three small batches per round. A marker file in the
// logs folder holds the newest reported time; the switch lives in
// app_settings and is read anew every round.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

namespace norvo {

namespace db {
class DbState;
}
namespace account {
class AccountClient;
}

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr const char* kMarkerFileName = "erros-enviados.txt";

struct ErrorEntry {
  std::string tipo;
  std::string texto;
  std::uint32_t vezes = 1;
  TimePoint em;
  json::Ordered to_json() const;  // keys in byte order
};

std::string scrub_report_word(std::string_view word);
std::string scrub_error_text(std::string_view message, std::optional<std::string_view> profile_folder);

// The same words scrubbed, the spacing between them kept (the diagnostic's
// log lines).
std::string scrub_words_in_place(std::string_view text);
// Every user's profile or home folder as "%USERPROFILE%".
std::string scrub_user_folders(std::string_view text);

// RFC 3339 with any offset; nothing when it does not read as one.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// At most three batches; what would start a fourth is dropped.
std::vector<std::vector<ErrorEntry>> form_batches(const std::vector<ErrorEntry>& entries);

// The grouped, scrubbed ERRO lines of the four log files newer than `cutoff`,
// and the newest of their times (none when no line was newer).
struct TakenErrors {
  std::vector<ErrorEntry> entries;
  std::optional<TimePoint> newest;
};
TakenErrors take_error_lines(const std::filesystem::path& logs_folder, TimePoint cutoff,
                             std::optional<std::string_view> profile_folder);

bool read_auto_report_setting(sqlite3* conn);
void write_auto_report_setting(sqlite3* conn, bool enabled, const std::string& now);

std::optional<TimePoint> read_last_sent_marker(const std::filesystem::path& logs_folder);
void save_last_sent_marker(const std::filesystem::path& logs_folder, TimePoint time);

// What one round works with. `send` posts one batch body and throws on any
// failure; by default it is the account's authorized call.
struct ErrorReportContext {
  std::filesystem::path logs_folder;
  std::function<std::shared_ptr<db::DbState>()> find_db;
  std::shared_ptr<account::AccountClient> account;
  const Clock* clock = &system_clock();
  std::optional<std::string> profile_folder;
  std::function<void(const json::Value&)> send;
};

void run_error_report_round(const ErrorReportContext& context);

// The thread's body: waits 90 s, reads the profile folder, then a round
// every 600 s. `wait` blocks for the given time.
void run_error_report_loop(ErrorReportContext context, const std::function<void(std::chrono::seconds)>& wait);

}  // namespace norvo

namespace norvo {

// The thread "norvo-erros" of the program, over the logs of the data folder
// the program writes its log in (an isolated profile's own folder too); not
// started when that folder cannot be named. `wait` blocks for the given
// time (by default it sleeps).
void start_error_report_thread(std::shared_ptr<db::DbState> db, std::shared_ptr<account::AccountClient> account,
                               std::function<void(std::chrono::seconds)> wait = {});

}  // namespace norvo
