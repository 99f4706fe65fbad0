// The document a shared calendar travels as: the calendar's name, who
// shares it, every event as an import item and the play-session records of
// those events. The owner's computer writes it (always the same bytes for
// the same feed, so its fingerprint says whether anything changed) and
// seals it; the recipient's computer reads it. The reader checks JSON types
// only: every value is checked again when it is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/session_record_dto.h"
#include "imports/calendar_imports.h"

namespace norvo::sharing {

inline constexpr std::uint32_t kCalendarFeedVersion = 1;

struct SharedRecordDto {
  std::string event_uid;
  std::string original_start;
  std::string outcome;
  std::string session_date;
  std::vector<calendar::AbsenceDto> absences;
  std::optional<std::string> attendance;
  std::string notes;
  std::string makeup_of;
  std::vector<std::string> extras;
  std::string recorded_by_name;
  bool operator==(const SharedRecordDto&) const = default;
};

struct CalendarFeedDto {
  std::uint32_t version = kCalendarFeedVersion;
  std::string name;
  std::string owner_name;
  std::vector<imports::ImportItemDto> items;
  std::vector<SharedRecordDto> records;
};

// Compact JSON, every key written in the record's order, absent values as
// null.
std::string write_calendar_feed(const CalendarFeedDto& feed);
void write_calendar_feed_to(std::string& out, const CalendarFeedDto& feed);

// Objects with their keys in any order (unknown ones skipped) or arrays of
// the values in record order. Throws json::DecodeError; the version is the
// caller's to judge.
CalendarFeedDto read_calendar_feed(std::string_view text);

}  // namespace norvo::sharing
