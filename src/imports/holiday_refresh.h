// One refresh of both holiday catalogs, in steps that take the database
// lock only for their own reads and writes, never while a file downloads.
// The national half comes first and its failure is the refresh's failure;
// the municipal half runs only after the national years are committed, and
// its failure is only logged: the national result is answered unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "imports/holiday_site.h"
#include "imports/national_holidays.h"
#include "store/mod.h"

namespace norvo::imports {

HolidayRefreshResultDto refresh_holidays(db::DbState& db, const HolidaySite& site, const std::vector<std::int32_t>& years,
                                         const Clock& clock);

}  // namespace norvo::imports
