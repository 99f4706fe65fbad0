// The report of a period's play sessions of a space: one row per record,
// with its table and, for each absentee, the run of absences at that table
// that the record ends on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "calendar/session_record_dto.h"
#include "core/json.h"

namespace norvo::play {

struct ReportRowDto {
  std::string session_date;
  std::string table;
  std::string game_master;
  std::string outcome;
  std::vector<calendar::AbsenceDto> absences;
  std::string attendance;
  std::string notes;
  std::string makeup_of;
  std::vector<std::string> extras;
  std::optional<std::string> rrule;
  std::string start_day;
  std::vector<std::uint32_t> streaks;
  std::string event_id;
  std::string original_start;

  json::Ordered to_json() const;
};

std::vector<ReportRowDto> session_report(sqlite3* conn, std::string_view space_id, std::string_view from,
                                         std::string_view to);

}  // namespace norvo::play
