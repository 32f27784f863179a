#include "task_runner.hpp"

#include <algorithm>

namespace veyra {

void run_guarded(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    // The task's own boundary answers its call; this only keeps the thread.
  }
}

ThreadPool::ThreadPool(std::size_t min_workers, std::size_t max_workers, std::chrono::milliseconds idle_time)
    : min_workers_(std::max<std::size_t>(min_workers, 1)),
      max_workers_(std::max(max_workers, std::max<std::size_t>(min_workers, 1))),
      idle_time_(idle_time) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_workers_; ++i) add_worker();
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::add_worker() {
  ++idle_;
  workers_.emplace_front();
  const auto self = workers_.begin();
  *self = std::thread([this, self] { work(self); });
}

void ThreadPool::stop() {
  Workers workers;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // No worker retires or starts once stopping is set; each one left ends
  // when the queue is empty.
  for (;;) {
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      if (workers_.empty()) break;
      worker = std::move(workers_.front());
      workers_.pop_front();
    }
    worker.join();
  }
  join_retired();
}

void ThreadPool::spawn(std::function<void()> task) {
  join_retired();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && workers_.size() < max_workers_) add_worker();
  }
  wake_.notify_one();
}

std::size_t ThreadPool::workers() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void ThreadPool::join_retired() {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    retired.swap(retired_);
  }
  for (auto& thread : retired) thread.join();
}

void ThreadPool::work(Workers::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool woken = wake_.wait_for(lock, idle_time_, [this] { return stopping_ || !queue_.empty(); });
    if (!woken && !stopping_ && workers_.size() > min_workers_) {
      // Idle too long: this thread goes, another joins it.
      --idle_;
      retired_.push_back(std::move(*self));
      workers_.erase(self);
      return;
    }
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    run_guarded(task);
    task = nullptr;  // what the task holds goes before the worker counts as idle
    lock.lock();
    ++idle_;
  }
}

}  // namespace veyra
