// Reading a space calendar's events: those that may show in a window of
// dates, every active one, the trash, and a text search over the active
// events of all the space's calendars. Nothing here writes; each reads in
// one deferred read transaction (a savepoint inside the caller's). Every
// member may read, whatever the role.
//
// No rule is expanded here: a series comes back once, with its rule and all
// its overrides, and the page works out which occurrences fall where.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "calendar/event_records.h"

namespace norvo::calendar {

// The widest window: `to` may lie this many days after `from`.
inline constexpr int kMaxRangeDays = 400;
inline constexpr std::size_t kSearchMaxChars = 200;
inline constexpr int kSearchLimit = 20;

// `from` and `to` are civil dates, both inclusive. Answers every active
// event of the calendar that may have an occurrence in the window, in start
// order then id, with overrides, note links and session records attached.
// A series is in whenever its first occurrence is before the window's end,
// however long ago its rule ended; a MODIFIED occurrence moved into the
// window brings its series in wherever the series starts.
std::vector<EventDto> list_events_in_range(sqlite3* conn, std::string_view space_id, std::string_view calendar_id,
                                           std::string_view from, std::string_view to);

// Every active event of the calendar in start order, overrides attached.
std::vector<EventDto> list_calendar_events(sqlite3* conn, std::string_view space_id, std::string_view calendar_id);

// The calendar's trash, most recently trashed first; nothing attached.
std::vector<EventDto> list_trashed_events(sqlite3* conn, std::string_view space_id, std::string_view calendar_id);

// At most 20 active events of the space's active calendars whose title,
// location or description contains the query literally (SQLite's LIKE:
// ASCII letters in any case, others as typed), most recently updated first,
// overrides and note links attached. A blank query answers nothing before
// any check but the space id's.
std::vector<EventDto> search_events(sqlite3* conn, std::string_view space_id, std::string_view query);

}  // namespace norvo::calendar
