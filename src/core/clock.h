// The seams tests must control: wall clock (UTC), local calendar day,
// monotonic time and the random source. Production code takes the real
// ones from system_clock() / system_random(); tests hand in fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <date/date.h>

namespace norvo {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now_utc() const = 0;
  // The user's calendar day in the local time zone.
  virtual date::year_month_day today_local() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

class Random {
 public:
  virtual ~Random() = default;
  virtual void fill(void* buf, std::size_t len) = 0;
  std::uint64_t next_u64() {
    std::uint64_t v = 0;
    fill(&v, sizeof v);
    return v;
  }
};

Clock& system_clock();
Random& system_random();

// A clock that stands still until told to move.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = {});
  std::chrono::system_clock::time_point now_utc() const override;
  date::year_month_day today_local() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void set(std::chrono::system_clock::time_point t);
  void advance(std::chrono::milliseconds d);
  void set_today(date::year_month_day day);

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::chrono::steady_clock::time_point mono_;
  bool today_set_ = false;
  date::year_month_day today_{};
};

// Deterministic bytes (splitmix64) for tests.
class FakeRandom final : public Random {
 public:
  explicit FakeRandom(std::uint64_t seed = 1) : state_(seed) {}
  void fill(void* buf, std::size_t len) override;

 private:
  std::mutex mu_;
  std::uint64_t state_;
};

}  // namespace norvo
