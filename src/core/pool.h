// A fixed set of named worker threads for blocking work (database, files,
// network). Command bodies run here so the interface thread never waits;
// the program keeps two: one for database jobs, one for jobs that wait on
// the world outside (the dispatcher picks by the command table).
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

  // A size suited to blocking jobs that mostly wait (network, dialogs).
  static std::size_t default_size();

  // The pool for database jobs: each holds the one connection's lock for
  // its whole run, so more threads would only queue on that lock. The
  // second thread lets one job decode its arguments or write its answer
  // while the next one holds the lock.
  static constexpr std::size_t kDatabaseThreads = 2;
  static constexpr const char* kDatabasePrefix = "norvo-tarefa";
  // The pool for jobs that wait outside the process; a stalled one holds
  // only its own thread.
  static constexpr const char* kOutsidePrefix = "norvo-externo";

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
