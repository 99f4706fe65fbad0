// The feed of one round of the crash tests: 40 all-day events titled
// "t<round>", each with one session record whose notes say "n<round>".
#pragma once

#include <string>

#include "sharing/calendar_share_feed.h"

namespace norvo::sharing::test {

inline constexpr const char* kCrashSubscription = "3c2b1a09-8f7e-4d6c-9b5a-493827160504";
inline constexpr int kCrashEvents = 40;

inline CalendarFeedDto crash_feed(long long round) {
  CalendarFeedDto feed;
  feed.name = "Mesa " + std::to_string(round);
  feed.owner_name = "Ana";
  for (int i = 0; i < kCrashEvents; ++i) {
    imports::ImportItemDto item;
    item.external_uid = "u" + std::to_string(i);
    item.fields.title = "t" + std::to_string(round);
    item.fields.timing.is_all_day = true;
    item.fields.timing.timezone_id = "America/Sao_Paulo";
    const std::string day = "2026-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28);
    item.fields.timing.start_date = day;
    item.fields.timing.end_date = day;
    feed.items.push_back(item);
    SharedRecordDto r;
    r.event_uid = item.external_uid;
    r.original_start = day;
    r.outcome = "HELD";
    r.session_date = day;
    r.notes = "n" + std::to_string(round);
    feed.records.push_back(r);
  }
  return feed;
}

}  // namespace norvo::sharing::test
