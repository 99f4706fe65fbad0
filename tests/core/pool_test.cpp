/*
 * Runs jobs through a small worker pool and checks that accepted jobs finish, that failing or
 * blocked ones don't stop the rest, and that nothing is accepted after shutdown.
 */
#include "core/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

namespace norvo {
namespace {

TEST(WorkerPoolTest, RunsEveryJobOnNamedThreadsAndDrainsOnShutdown) {
  WorkerPool pool(3, "norvo-teste-longo-demais");
  std::mutex mu;
  std::set<std::string> names;
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(pool.submit([&, i] {
      // Multiples of 7 from 0 to 196 throw, which is 29 of the 200 jobs.
      if (i % 7 == 0) throw std::runtime_error("a failing job");
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mu);
      names.insert(name);
      ++ran;
    }));
  }
  // Returns only once the queued jobs are done, so names can be read below without the lock.
  pool.shutdown();
  EXPECT_EQ(ran.load(), 200 - 29);  // the throwing jobs did not stop their workers
  for (const auto& n : names) {
    // Linux thread names hold 15 bytes plus the terminator, so the longer pool name must arrive
    // cut.
    EXPECT_EQ(n.size(), 15u) << n;
    EXPECT_EQ(n.rfind("norvo-teste-lon", 0), 0u) << n;
  }
  EXPECT_FALSE(pool.submit([] {}));
  pool.shutdown();  // a second time is harmless
}

TEST(WorkerPoolTest, BlockedJobsDoNotHoldBackTheOthers) {
  WorkerPool pool(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> done;
  ASSERT_TRUE(pool.submit([released] { released.wait(); }));
  ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
  done.get_future().wait();  // would hang if one blocked job held the pool
  release.set_value();
}

}  // namespace
}  // namespace norvo
