// The plain-text diagnostic a user hands to whoever helps them: versions,
// the data folder, counts from the database, the integrity check and the
// log's tail, never a note's content. The same text closes a problem
// report, and the last prepared text waits in DiagnosticDraft for saving.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "maintenance/maintenance_states.h"
#include "core/json.h"

namespace norvo {

namespace db {
class DbState;
}

struct DiagnosticPreviewDto {
  std::string text;
  std::string file_name;
  json::Ordered to_json() const;
};

// What the report says about the machine, read where the tests can point it.
struct DiagnosticSources {
  std::filesystem::path os_release = "/etc/os-release";
  // The profile folder replaced by "%USERPROFILE%"; HOME when not given.
  std::optional<std::string> profile_folder;
  bool profile_from_home = true;
  // The web engine's version; looked up in the running process when not given.
  std::optional<std::string> web_engine_version;
  bool web_engine_from_process = true;
};

// "%d/%m/%Y %H:%M:%S (±hh:mm)" and "%Y-%m-%d_%H%M%S" of one local reading.
std::string diagnostic_time_text(std::chrono::system_clock::time_point t);
std::string diagnostic_file_stamp(std::chrono::system_clock::time_point t);

std::string redact_user_folder(std::string_view text, std::optional<std::string_view> folder);

// The rotated logs, oldest first, each under its own heading; the last
// 2 MiB of characters at most, cut at a line's start.
std::string read_log_tail(const std::filesystem::path& logs_folder);

// PRETTY_NAME of os-release (else "Linux"), the kernel release and the machine.
std::string describe_system(const std::filesystem::path& os_release);

std::optional<std::string> user_profile_folder();

std::string build_diagnostic_report(db::DbState& db, std::chrono::system_clock::time_point now,
                                    const DiagnosticSources& sources = {});

DiagnosticPreviewDto store_draft(DiagnosticDraft& holder, std::string text, std::string file_name,
                                 std::string dialog_title);

// A copy of the draft; "Gere o texto de novo antes de salvar." without one.
DiagnosticDraft::Draft take_draft_copy(DiagnosticDraft& holder);

// The save dialog and the atomic write shared by the text and the package;
// null when the user cancelled.
std::optional<std::string> save_through_dialog(const std::string& window, const std::string& title,
                                               const std::string& file_name, const std::string& filter_name,
                                               std::string_view extension, std::string_view bytes,
                                               std::string_view write_failure_line, bool log_bad_location);

}  // namespace norvo
