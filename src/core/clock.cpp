/*
 * Supplies the time and random sources of the program, real ones and controllable ones, behind the
 * same two interfaces. The real ones are single objects reached through functions; the fakes keep
 * their state under a mutex, so threads may share one.
 */
#include "core/clock.h"

#include <cstring>

#include <date/tz.h>
#include <sodium.h>

namespace norvo {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now_utc() const override {
    return std::chrono::system_clock::now();
  }
  date::year_month_day today_local() const override {
    auto now = std::chrono::system_clock::now();
    try {
      auto local = date::make_zoned(date::current_zone(), now).get_local_time();
      // Flooring the local time, not the UTC time, gives the user's day: 01:30 UTC in a zone three
      // hours behind is 22:30 of the day before.
      return date::year_month_day{date::floor<date::days>(local)};
    } catch (...) {
      // No readable zone information: UTC is the only honest answer left.
      return date::year_month_day{date::floor<date::days>(now)};
    }
  }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::now();
  }
};

class SodiumRandom final : public Random {
 public:
  SodiumRandom() {
    // randombytes_buf has no way to report failure, so a library that will not start ends the
    // program here.
    if (sodium_init() < 0) std::abort();
  }
  void fill(void* buf, std::size_t len) override { randombytes_buf(buf, len); }
};

}  // namespace

Clock& system_clock() {
  static RealClock clock;
  return clock;
}

Random& system_random() {
  static SodiumRandom random;
  return random;
}

FakeClock::FakeClock(std::chrono::system_clock::time_point start)
    : now_(start), mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

std::chrono::system_clock::time_point FakeClock::now_utc() const {
  std::lock_guard lock(mu_);
  return now_;
}

date::year_month_day FakeClock::today_local() const {
  std::lock_guard lock(mu_);
  // A day set by hand wins from then on and does not follow later calls to set or advance.
  if (today_set_) return today_;
  return date::year_month_day{date::floor<date::days>(now_)};
}

std::chrono::steady_clock::time_point FakeClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

void FakeClock::set(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mu_);
  // Monotonic time must not run backwards, so setting an earlier time moves the wall clock alone.
  if (t > now_) mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(t - now_);
  now_ = t;
}

void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  now_ += d;
  mono_ += d;
}

void FakeClock::set_today(date::year_month_day day) {
  std::lock_guard lock(mu_);
  today_set_ = true;
  today_ = day;
}

void FakeRandom::fill(void* buf, std::size_t len) {
  std::lock_guard lock(mu_);
  auto* out = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // Each round yields 8 bytes, and what a short request leaves over is dropped: two fills of 4
    // bytes use two rounds and differ from one fill of 8.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    std::size_t n = len < sizeof z ? len : sizeof z;
    std::memcpy(out, &z, n);
    out += n;
    len -= n;
  }
}

}  // namespace norvo
