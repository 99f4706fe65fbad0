/*
 * Shows that the fake clock and fake random source are repeatable: time moves on request, and
 * bytes follow from the seed.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

namespace norvo {

TEST(FakeClock, MovesOnlyWhenTold) {
  using namespace std::chrono;
  FakeClock clock(date::sys_days{date::year{2026} / 3 / 5} + hours(23));
  auto mono = clock.monotonic();
  EXPECT_EQ(clock.now_utc(), clock.now_utc());
  clock.advance(hours(2));
  // 23:00 on the 5th plus two hours is 01:00 on the 6th, so the date rolls over.
  EXPECT_EQ(clock.today_local(), date::year{2026} / 3 / 6);
  EXPECT_EQ(clock.monotonic() - mono, hours(2));
  clock.set_today(date::year{2026} / 1 / 1);
  EXPECT_EQ(clock.today_local(), date::year{2026} / 1 / 1);
}

TEST(FakeRandom, SameSeedSameBytes) {
  FakeRandom a(7), b(7), c(8);
  EXPECT_EQ(a.next_u64(), b.next_u64());
  EXPECT_NE(a.next_u64(), c.next_u64());
}

}  // namespace norvo
