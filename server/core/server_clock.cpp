/*
 * Adds the offset built up by advance_seconds to the system time, so numeric and text times move
 * together.
 */
#include "server/core/server_clock.h"

#include <chrono>

#include "core/time.h"

namespace norvo::server {

std::int64_t ServerClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + offset_ms_.load();
}

std::string ServerClock::now_text() const { return record_time(now_ms()); }

std::string record_time(std::int64_t unix_ms) {
  // Sized beforehand because the formatter writes straight into the buffer.
  std::string out(kRecordTimeLength, ' ');
  format_record_time_into(unix_ms, out.data());
  return out;
}

}  // namespace norvo::server
