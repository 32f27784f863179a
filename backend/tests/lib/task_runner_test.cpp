/*
 * Tests for the thread pool that runs tasks, using a gate so that tasks can be held busy until a
 * test releases them. They check that the pool grows so a quick task does not wait behind blocked
 * ones. They also check that it waits for a free worker once at its cap, shrinks back to one
 * worker when idle, and on stop runs queued tasks but drops later ones.
 */
#include "task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace veyra {
namespace {

using namespace std::chrono_literals;

// A gate that busy tasks wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups and lets a waiter arriving after open() pass
    // at once.
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock, so a waiter cannot check the flag, miss this write and then sleep
      // through the notification.
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(ThreadPool, AQuickTaskNeverWaitsBehindBusyOnes) {
  ThreadPool pool(2, 64);
  Gate gate;
  std::atomic<int> busy{0};
  for (int i = 0; i < 40; ++i)
    pool.spawn([&] {
      ++busy;
      gate.wait();
    });
  // Polls for up to five seconds until all 40 tasks are running together.
  for (int i = 0; i < 500 && busy < 40; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(busy, 40) << "the busy tasks did not all start at once";
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(1s), std::future_status::ready) << "the quick task waited behind the busy ones";
  EXPECT_LE(pool.workers(), 64u);
  // Forty blocked tasks plus the quick one need at least 41 workers, and the count must stay
  // within the cap of 64.
  EXPECT_GE(pool.workers(), 41u);
  gate.open();
}

TEST(ThreadPool, AtItsCapATaskWaitsForAWorker) {
  ThreadPool pool(1, 2);
  Gate first_gate;
  Gate second_gate;
  pool.spawn([&] { first_gate.wait(); });
  pool.spawn([&] { second_gate.wait(); });
  std::promise<void> ran;
  auto third = ran.get_future();
  pool.spawn([&] { ran.set_value(); });
  // Both workers are blocked, so the third task must still be waiting after 300 ms.
  EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(pool.workers(), 2u);
  first_gate.open();
  // Opening the first gate frees a worker, which then runs the waiting task.
  EXPECT_EQ(third.wait_for(5s), std::future_status::ready);
  second_gate.open();
}

TEST(ThreadPool, IdleWorkersBeyondTheFirstEndAndTheRestStillServe) {
  ThreadPool pool(1, 8, 100ms);
  Gate gate;
  std::latch busy(6);
  for (int i = 0; i < 6; ++i)
    pool.spawn([&] {
      busy.count_down();
      gate.wait();
    });
  busy.wait();
  EXPECT_EQ(pool.workers(), 6u);
  gate.open();
  // With a 100 ms idle limit, polls for up to three seconds while the extra workers end.
  for (int i = 0; i < 300 && pool.workers() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.workers(), 1u);
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(ThreadPool, StoppingRunsWhatIsQueuedAndDropsWhatComesAfter) {
  std::atomic<int> ran{0};
  ThreadPool pool(1);
  Gate gate;
  pool.spawn([&] { gate.wait(); });
  for (int i = 0; i < 5; ++i) pool.spawn([&] { ++ran; });
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    gate.open();
  });
  // The worker is held at the gate when stop() is called, so stop() must wait until the opener
  // releases it and all five queued tasks have run.
  pool.stop();
  opener.join();
  EXPECT_EQ(ran, 5);
  // Spawned after stop, so it never runs, and the second stop() returns without changing the
  // count.
  pool.spawn([&] { ++ran; });
  pool.stop();
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace veyra
