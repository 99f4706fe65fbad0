#include "store/migrations.h"

namespace norvo::db::migrations {

// What a window of the calendar reads, each through an index in range
// instead of every event of the calendar: single events and moved dates
// over 31 days long (the shorter ones are found by their start, which is at
// most 31 days before the window), moved dates by their start, and
// repeating events by the last day they can reach.
std::string m0027_event_window_indexes() {
  return R"sql(
CREATE INDEX idx_events_long_timed ON events(calendar_id, is_trashed, start_utc)
  WHERE rrule IS NULL AND is_all_day = 0 AND julianday(end_utc) - julianday(start_utc) > 31;
CREATE INDEX idx_events_long_all_day ON events(calendar_id, is_trashed, start_date)
  WHERE rrule IS NULL AND is_all_day = 1 AND julianday(end_date) - julianday(start_date) > 31;
CREATE INDEX idx_events_series_reach ON events(calendar_id, is_trashed, )sql" +
         std::string(kEventSeriesReachSql) + R"sql()
  WHERE rrule IS NOT NULL;
CREATE INDEX idx_event_overrides_moved_timed ON event_overrides(start_utc)
  WHERE override_type = 'MODIFIED';
CREATE INDEX idx_event_overrides_moved_all_day ON event_overrides(start_date)
  WHERE override_type = 'MODIFIED';
CREATE INDEX idx_event_overrides_moved_long ON event_overrides(event_id)
  WHERE override_type = 'MODIFIED' AND (julianday(end_utc) - julianday(start_utc) > 31 OR
    julianday(end_date) - julianday(start_date) > 31);
)sql";
}

}  // namespace norvo::db::migrations
