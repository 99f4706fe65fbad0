/*
 * Runs submitted jobs on a fixed set of threads that share one queue under one mutex. Submitting
 * appends a job and wakes a worker, which takes from the front and runs the job with the lock
 * released. Shutdown sets a flag, and workers leave once the queue is empty.
 */
#include "core/pool.h"

#include <pthread.h>

#include <algorithm>

namespace norvo {

WorkerPool::WorkerPool(std::size_t threads, std::string prefix) : prefix_(std::move(prefix)) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable thread ends
    // the process, so workers already started are joined here.
    shutdown();
    throw;
  }
}

WorkerPool::~WorkerPool() { shutdown(); }

std::size_t WorkerPool::default_size() {
  std::size_t hw = std::thread::hardware_concurrency();
  // A count of 0 (unknown) gives 8, 6 gives 12 and 20 gives 32.
  return std::clamp<std::size_t>(hw * 2, 8, 32);
}

bool WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a worker between testing its condition and going to sleep cannot miss
    // the wake-up.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::run(std::size_t index) {
  std::string name = prefix_ + "-" + std::to_string(index);
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(pthread_self(), name.c_str());
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // Jobs answer their own failures; one that still throws must not take
      // the worker (and every later job) down with it.
    }
  }
}

}  // namespace norvo
