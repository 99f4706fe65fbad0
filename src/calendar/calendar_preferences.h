// Replacing the calendar preferences of this computer (reading and cleaning
// them is the store's): the lists left out keep what is stored.
#pragma once

#include <sqlite3.h>

#include "core/clock.h"
#include "store/preferences.h"

namespace norvo::calendar {

// Answers the cleaned record as stored; a refused record stores nothing.
db::CalendarPreferencesDto set_calendar_preferences(sqlite3* conn, const db::CalendarPreferencesDto& given,
                                                    const Clock& clock = system_clock());

}  // namespace norvo::calendar
