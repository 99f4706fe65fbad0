// Records of play sessions: for each occurrence of a game table, whether
// the session was held, its day, its add-ons, who was absent and notes.
// Only an administrator of a space whose calendar goes to an organization
// that enables session records may record them. The checks are pure; strict
// mode refuses the first fault (the window), lenient mode repairs what came
// from another device or a shared feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "calendar/session_record_dto.h"
#include "core/clock.h"
#include "core/json.h"

namespace norvo::play {

using calendar::AbsenceDto;
using calendar::SessionRecordDto;

enum class CheckMode { Strict, Lenient };

inline constexpr std::string_view kSessionFeature = "registro-de-sessoes";
// The add-ons in their fixed order.
inline constexpr std::string_view kSessionExtras[] = {"MAKEUP", "EXTRA", "PAID_ONESHOT", "DOUBLE"};

struct SessionOutcome {
  std::string outcome;
  std::vector<std::string> extras;
};
struct SessionAttendance {
  std::string attendance;
  std::vector<AbsenceDto> absences;
};

// Lenient mode answers nothing when the outcome cannot be repaired.
std::optional<SessionOutcome> check_session_outcome(std::string_view outcome, const std::vector<std::string>& extras,
                                                    CheckMode mode);
std::vector<AbsenceDto> check_absences(const std::vector<AbsenceDto>& absences);
SessionAttendance check_attendance(std::string_view outcome, const std::optional<std::string>& attendance,
                                   const std::vector<AbsenceDto>& absences, CheckMode mode);
std::string check_session_notes(std::string_view notes, CheckMode mode);
std::string check_makeup_of(const std::vector<std::string>& extras, std::string_view makeup_of, CheckMode mode);

// Whether two absentees are one person: the same account when both have
// one, else the same name after trimming and full lower-casing.
bool same_absentee(const AbsenceDto& a, const AbsenceDto& b);

std::string require_session_recorder(sqlite3* conn, std::string_view space_id);
bool can_record_sessions(sqlite3* conn, std::string_view space_id);
std::optional<SessionRecordDto> find_session_record(sqlite3* conn, std::string_view event_id,
                                                    std::string_view original_start);
bool has_session_records(sqlite3* conn, std::string_view space_id);
// The outbox state, keys in ascending byte order.
json::Value session_record_sync_state(const SessionRecordDto& record);

struct SetSessionRecordPayloadDto {
  std::string original_start;
  std::string outcome;
  std::string session_date;
  std::vector<AbsenceDto> absences;
  std::optional<std::string> attendance;
  std::string notes;
  std::string makeup_of;
  std::vector<std::string> extras;

  static SetSessionRecordPayloadDto from_json(const json::Value& value);
};

// The bodies of db_set_session_record and db_delete_session_record; each
// opens its own immediate transaction.
SessionRecordDto set_session_record(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                    const SetSessionRecordPayloadDto& payload, const Clock& clock = system_clock());
void remove_session_record(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                           std::string_view original_start, const Clock& clock = system_clock());

}  // namespace norvo::play
