/*
 * Runs posted work one piece at a time on its own thread: queue appends under the mutex and wakes
 * the thread, serve takes each piece and runs it with the mutex released, and stop raises the
 * stopping flag, swaps the queue out and joins.
 */
#include "serial_lane.hpp"

#include "task_runner.hpp"

namespace veyra {

SerialLane::SerialLane() : thread_([this] { serve(); }) {}

SerialLane::~SerialLane() { stop(); }

bool SerialLane::queue(std::function<void()> work, bool last) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // A last piece is still queued; only the pieces after it are refused.
    closed_ = last;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

void SerialLane::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    closed_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_one();
  thread_.join();
}

void SerialLane::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(work);
    work = nullptr;  // what the work holds goes before the next piece starts
    lock.lock();
  }
}

}  // namespace veyra
