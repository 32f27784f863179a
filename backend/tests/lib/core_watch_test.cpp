/*
 * Exercises CoreWatch from the outside. Each test gives it a post function that only queues work,
 * a look that counts its runs, and an interval. HandedLooks plays the receiving thread, and the
 * test drains it by hand while happens_within polls for the watch's handoff. Together they show
 * that a look waits in the queue instead of running on the watch's own thread, that no second look
 * is queued while one waits, that a look queued before the watch ended does nothing, and that
 * destruction returns promptly.
 */
#include "core_watch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

namespace veyra {
namespace {

// The thread the looks are handed to, run by hand.
class HandedLooks {
 public:
  // The lambda captures this, so HandedLooks must outlive the watch; each test declares it before
  // the watch so it is destroyed after.
  CoreWatch::Post post() {
    return [this](std::function<void()> look) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(look));
    };
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Swapping under the lock and running outside it lets a look post again without deadlocking on
  // mutex_; anything posted meanwhile waits for the next call.
  void run_all() {
    std::deque<std::function<void()>> looks;
    {
      std::lock_guard lock(mutex_);
      looks.swap(queue_);
    }
    for (auto& look : looks) look();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// Polls every 2 ms and answers false only once a check after the deadline still fails.
bool happens_within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(CoreWatch, HandsItsLookOverAtEveryIntervalAndNeverTwiceUnrun) {
  HandedLooks handed;
  std::atomic<int> looks = 0;
  CoreWatch watch(
      handed.post(), [&] { ++looks; }, std::chrono::milliseconds(20));
  ASSERT_TRUE(happens_within(std::chrono::seconds(10), [&] { return handed.waiting() == 1; }));
  // Several intervals pass while the look waits: it is not handed over again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 100 ms is about five 20 ms intervals, all spent with the first look unrun.
  EXPECT_EQ(handed.waiting(), 1u);
  EXPECT_EQ(looks, 0) << "never run on the watch's own thread";
  handed.run_all();
  EXPECT_EQ(looks, 1);
  ASSERT_TRUE(happens_within(std::chrono::seconds(10), [&] { return handed.waiting() == 1; }));
  handed.run_all();
  EXPECT_EQ(looks, 2);
}

TEST(CoreWatch, ALookHandedOverBeforeTheWatchEndedDoesNothing) {
  HandedLooks handed;
  int looks = 0;
  {
    CoreWatch watch(
        handed.post(), [&] { ++looks; }, std::chrono::milliseconds(10));
    ASSERT_TRUE(happens_within(std::chrono::seconds(10), [&] { return handed.waiting() == 1; }));
  }
  // Runs after the watch was destroyed, so the queued look must see it gone.
  handed.run_all();
  EXPECT_EQ(looks, 0);
}

TEST(CoreWatch, EndsAtOnceWithinItsInterval) {
  HandedLooks handed;
  const auto started = std::chrono::steady_clock::now();
  {
    CoreWatch watch(
        handed.post(), [] {}, std::chrono::hours(1));
  }
  // With a one-hour interval, a destructor that waited out the interval would far exceed 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(handed.waiting(), 0u);
}

}  // namespace
}  // namespace veyra
