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
// in any order. Destroying the pool finishes the queued tasks first.
class ThreadPool final : public TaskRunner {
 public:
  explicit ThreadPool(std::size_t workers);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> task) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace veyra
