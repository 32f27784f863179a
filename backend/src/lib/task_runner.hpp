#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

// A fixed pool of worker threads; tasks may run at the same time and finish
// in any order. Stopping (or destroying) the pool finishes the queued tasks
// first; a task spawned after the stop is dropped.
class ThreadPool final : public TaskRunner {
 public:
  explicit ThreadPool(std::size_t workers);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> task) override;
  // Runs what is queued, then joins every worker; only the first call waits.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace veyra
