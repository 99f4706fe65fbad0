// The server's clock: the system's, moved forward by the test switch, so
// tests can let codes, tokens and approvals run out without waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace norvo::server {

class ServerClock {
 public:
  std::int64_t now_ms() const;
  std::string now_text() const;  // record time, e.g. "2026-03-05T14:07:09.042Z"
  void advance_seconds(std::int64_t seconds) { offset_ms_ += seconds * 1000; }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

std::string record_time(std::int64_t unix_ms);

}  // namespace norvo::server
