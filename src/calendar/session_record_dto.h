// The record of one play session held (or not) on one occurrence of an
// event, as events carry it in their `sessionRecords`, and the absent people
// it lists. Both have a text writer (keys in declaration order) and a value
// writer (a sorted JSON tree); absences are also read, from the stored list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace norvo::calendar {

struct AbsenceDto {
  std::optional<std::string> account_id;
  std::string name;
  bool operator==(const AbsenceDto&) const = default;
};

struct SessionRecordDto {
  std::string id;
  std::string workspace_id;
  std::string event_id;
  std::string original_start;  // the occurrence key
  std::string outcome;
  std::string session_date;
  std::vector<AbsenceDto> absences;
  std::string attendance;
  std::string notes;
  std::string makeup_of;
  std::vector<std::string> extras;
  std::optional<std::string> recorded_by;
  std::string recorded_by_name;
  std::int64_t sync_revision = 1;
  std::string created_at;
  std::string updated_at;
  bool operator==(const SessionRecordDto&) const = default;
};

json::Ordered to_ordered(const AbsenceDto& a);
json::Ordered to_ordered(const SessionRecordDto& r);
json::Ordered to_ordered(const std::vector<AbsenceDto>& list);
json::Value to_value(const AbsenceDto& a);
json::Value to_value(const SessionRecordDto& r);
json::Value to_value(const std::vector<AbsenceDto>& list);

// `name` required, `accountId` absent or null for none, other keys skipped.
// Throws json::DecodeError.
AbsenceDto read_absence(json::Node n);

// The stored list of absences: a JSON array of absences. A text that does
// not read throws json::DecodeError; the readers of stored rows take that as
// an empty list.
std::vector<AbsenceDto> parse_absences(std::string_view text);

}  // namespace norvo::calendar
