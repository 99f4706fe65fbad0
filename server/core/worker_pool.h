// The HTTPS front's workers: a fixed number always free for requests, one
// more for each request held open (HeldRequest), and one more whenever a
// connection arrives while none is free (a slow client holds its worker
// until the request deadline drops it), each up to a cap; a worker beyond
// the fixed number ends once its request is done and none waits.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "server/core/held_request.h"

namespace norvo::server {

inline constexpr std::size_t kMaxHeldRequests = 2048;
inline constexpr std::size_t kMaxBusyWorkers = 1024;

class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t size);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  void begin_hold();
  void end_hold();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void start_worker_locked();
  void join_finished_locked();
  void run(const std::shared_ptr<std::atomic<bool>>& done);

  const std::size_t size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<Worker> workers_;
  std::size_t live_ = 0;
  std::size_t held_ = 0;
  std::size_t idle_ = 0;
  bool shutdown_ = false;
};

}  // namespace norvo::server
