// Feeds arbitrary bytes, as an opened shared calendar would be, to the feed
// reader. Every input must end as a feed or a reader's error; a feed read
// must write to text that reads back to the very same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "sharing/calendar_share_feed.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A feed is a whole calendar; this keeps each run short while still
  // reaching every record.
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const norvo::sharing::CalendarFeedDto feed = norvo::sharing::read_calendar_feed(text);
    const std::string written = norvo::sharing::write_calendar_feed(feed);
    check(norvo::sharing::write_calendar_feed(norvo::sharing::read_calendar_feed(written)) == written);
  } catch (const norvo::json::DecodeError&) {
  }
  return 0;
}
