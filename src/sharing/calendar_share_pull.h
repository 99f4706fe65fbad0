// The recipient's half of a shared calendar: the newest feed the owner
// uploaded is fetched, opened with the share key delivered to this account,
// and applied to the subscription that shows the share: its name and
// owner, its events through the subscription machinery, and its play
// session records, which the feed holds authoritatively. The revision is
// kept only once a feed was applied whole, so a failure anywhere is simply
// tried again with the same feed on the next pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "calendar/session_record_dto.h"
#include "core/clock.h"
#include "sharing/calendar_share_feed.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sharing {

// A received record once repaired as another device's would be; none when
// it is left out.
struct CheckedSharedRecord {
  std::string outcome;
  std::string session_date;
  std::vector<calendar::AbsenceDto> absences;
  std::string attendance;
  std::string notes;
  std::string makeup_of;
  std::vector<std::string> extras;
  std::string recorded_by_name;
  bool operator==(const CheckedSharedRecord&) const = default;
};
std::optional<CheckedSharedRecord> check_shared_record(const SharedRecordDto& record, bool event_is_all_day);

// The local part of a pull: the opened feed applied to the subscription
// under the caller's lock, then its revision kept.
void apply_shared_feed(sqlite3* conn, std::string_view subscription_id, const CalendarFeedDto& feed,
                       std::int64_t revision, const Clock& clock = system_clock());

// The opened feed of a download reply, or the failure the pull answers;
// touches nothing local.
CalendarFeedDto open_shared_feed(SyncEngine& engine, std::string_view share_id, const std::string& sealed64,
                                 const std::string& delivered64);

// True when a feed was applied, false when there was nothing new.
bool pull_shared_calendar_feed(SyncEngine& engine, db::DbState& db, const std::string& subscription_id,
                               const std::string& share_id, std::int64_t known_revision,
                               const Clock& clock = system_clock());

}  // namespace norvo::sharing
