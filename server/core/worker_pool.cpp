/*
 * Runs queued jobs on threads whose number follows the load. A job that holds its request open is
 * counted through HeldRequest, which finds the pool by the thread-local pointer set in run(). One
 * mutex covers the queue, counters and worker list; a finished worker only flags itself, and
 * another thread joins it.
 */
#include "server/core/worker_pool.h"

namespace norvo::server {

namespace {
thread_local WorkerPool* current_pool = nullptr;
}  // namespace

// On a thread outside the pool the pointer is null and the hold counts for nothing.
HeldRequest::HeldRequest() : pool_(current_pool) {
  if (pool_) pool_->begin_hold();
}

HeldRequest::~HeldRequest() {
  if (pool_) pool_->end_hold();
}

WorkerPool::WorkerPool(std::size_t size) : size_(size) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < size_; ++i) start_worker_locked();
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::start_worker_locked() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([this, done] { run(done); }), done});
  ++live_;
}

void WorkerPool::join_finished_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkerPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    // A notified worker counts as idle until it wakes, so idle workers are compared with waiting
    // jobs, not with zero: one idle and two jobs start another.
    if (!shutdown_ && idle_ < jobs_.size() && live_ < size_ + held_ + kMaxBusyWorkers) {
      join_finished_locked();
      start_worker_locked();
    }
  }
  cv_.notify_one();
}

void WorkerPool::begin_hold() {
  std::lock_guard lock(mu_);
  ++held_;
  join_finished_locked();
  if (!shutdown_ && held_ <= kMaxHeldRequests) start_worker_locked();
}

void WorkerPool::end_hold() {
  std::lock_guard lock(mu_);
  if (held_ > 0) --held_;
}

void WorkerPool::run(const std::shared_ptr<std::atomic<bool>>& done) {
  current_pool = this;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      // A worker started for a held request ends once the fixed number is
      // free again; the jobs already waiting are served first.
      ++idle_;
      // With size_ 8 and a hold just ended, 9 live exceeds 8 and one worker leaves; live_ drops
      // under the lock, so the next sees 8 and stays.
      cv_.wait(lock, [&] { return !jobs_.empty() || shutdown_ || live_ > size_ + held_; });
      --idle_;
      if (jobs_.empty()) {
        --live_;
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  // Set after the lock is released, so join_finished_locked, which joins while holding it, cannot
  // block on a worker that still needs it.
  done->store(true);
}

void WorkerPool::shutdown() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mu_);
    if (shutdown_ && workers_.empty()) return;
    shutdown_ = true;
  }
  cv_.notify_all();
  // Held requests may still start workers until they see the shutdown;
  // take the list until it stays empty.
  for (;;) {
    {
      std::lock_guard lock(mu_);
      workers.splice(workers.end(), workers_);
    }
    if (workers.empty()) break;
    // Joined without the lock, because workers need it to finish.
    for (auto& w : workers) w.thread.join();
    workers.clear();
  }
}

}  // namespace norvo::server
