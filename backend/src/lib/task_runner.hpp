#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace veyra {

// Runs the asynchronous commands away from the main thread.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// Runs `task`, dropping an exception that leaves it: an exception that ends a
// thread ends the program, with the desktop's proxy still on.
void run_guarded(const std::function<void()>& task) noexcept;

// The most worker threads the program's pool grows to. A task spends nearly
// all its time waiting on a peer, so a thread is cheap, and this many calls
// can be open at once before a new one waits for a worker.
inline constexpr std::size_t TASK_WORKERS_MAX = 128;

// A pool of worker threads that grows with the work: a task that finds every
// worker busy gets a new one, up to `max_workers`; past that it waits in
// line. A worker beyond the first `min_workers` that stays idle for
// `idle_time` ends. Tasks may run at the same time and finish in any order.
// Stopping (or destroying) the pool finishes the queued tasks first; a task
// spawned after the stop is dropped.
class ThreadPool final : public TaskRunner {
 public:
  // A pool of exactly `workers` threads.
  explicit ThreadPool(std::size_t workers) : ThreadPool(workers, workers) {}
  ThreadPool(std::size_t min_workers, std::size_t max_workers, std::chrono::milliseconds idle_time = std::chrono::seconds(30));
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> task) override;
  // Runs what is queued, then joins every worker; only the first call waits.
  void stop();

  // The threads there are now, busy or idle.
  std::size_t workers() const;

 private:
  using Workers = std::list<std::thread>;

  void add_worker();  // with the lock held
  void work(Workers::iterator self);
  void join_retired();

  std::size_t min_workers_;
  std::size_t max_workers_;
  std::chrono::milliseconds idle_time_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t idle_ = 0;
  Workers workers_;
  // Threads that ended on their own, joined by the next spawn or the stop.
  std::vector<std::thread> retired_;
};

}  // namespace veyra
