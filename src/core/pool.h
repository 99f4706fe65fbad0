// A fixed set of named worker threads for blocking work (database, files,
// network). Command bodies run here so the interface thread never waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvo {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  // Starts `threads` workers named "<prefix>-<n>" (cut to the 15 bytes a
  // thread name may hold). Failing to start a thread throws std::system_error.
  explicit WorkerPool(std::size_t threads, std::string prefix = "norvo-tarefa");
  ~WorkerPool();  // shutdown()

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; never blocks on running jobs. False once shutdown began:
  // the job was not queued and the caller must answer for it.
  [[nodiscard]] bool submit(Job job);

  // Stops taking jobs, lets every queued job run, then joins the workers.
  // A job that throws is contained (the caller's job answers for itself).
  // Safe to call more than once; never from one of the pool's own jobs.
  void shutdown();

  std::size_t size() const { return threads_.size(); }

  // A size suited to blocking jobs that mostly wait (locks, network).
  static std::size_t default_size();

 private:
  void run(std::size_t index);

  std::string prefix_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace norvo
