#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application.hpp"
#include "commands.hpp"
#include "gtk_shell.hpp"
#include "serial_lane.hpp"
#include "task_runner.hpp"

namespace veyra::gtk {
namespace {

// What one reply saw: where it was answered and where it was let go. A
// reply handle of the web view's may be touched on the main thread alone.
struct ReplyWitness {
  std::mutex mutex;
  int answers = 0;
  std::optional<std::thread::id> answered_on;
  std::optional<std::thread::id> released_on;
  bool released_before_answer = false;
};

// Stands for the web view's reply handle: it records the thread that
// releases it.
struct ReplyHandle {
  std::shared_ptr<ReplyWitness> witness;
  explicit ReplyHandle(std::shared_ptr<ReplyWitness> w) : witness(std::move(w)) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    std::lock_guard lock(witness->mutex);
    witness->released_on = std::this_thread::get_id();
    if (witness->answers == 0) witness->released_before_answer = true;
  }
};

// Task commands from many calls at once, each failing from within its task
// at once or after a failed connection: every reply is answered once and
// answered and let go on the main thread, whichever worker ran it.
TEST(TaskReply, IsAnsweredAndReleasedOnTheMainThreadOnly) {
  GtkShell shell;
  Platform platform;
  std::vector<std::shared_ptr<ReplyWitness>> witnesses;
  {
    ThreadPool tasks(4);
    SerialLane lane;
    Application app{shell, platform, tasks, lane};
    for (int i = 0; i < 48; ++i) {
      auto witness = std::make_shared<ReplyWitness>();
      witnesses.push_back(witness);
      auto handle = std::make_shared<ReplyHandle>(witness);
      Json args = i % 3 == 0   ? Json{{"url", 5}}
                  : i % 3 == 1 ? Json{{"method", "GET"}, {"path", "/version"}, {"controllerPort", 0}, {"secret", ""}}
                               : Json{{"method", "POST"}, {"path", "/"}, {"controllerPort", 9}, {"secret", ""}};
      const std::string name = i % 3 == 0 ? "fetch_subscription_metadata" : "mihomo_request";
      ASSERT_TRUE(invoke_handler(app, Invocation{name, std::move(args), [handle](Result<std::string> result) {
                                                   std::lock_guard lock(handle->witness->mutex);
                                                   ++handle->witness->answers;
                                                   handle->witness->answered_on = std::this_thread::get_id();
                                                   EXPECT_FALSE(result.has_value());
                                                 }}));
    }
    const auto all_released = [&] {
      for (const auto& w : witnesses) {
        std::lock_guard lock(w->mutex);
        if (!w->released_on) return false;
      }
      return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!all_released() && std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const auto main_thread = std::this_thread::get_id();
  for (std::size_t i = 0; i < witnesses.size(); ++i) {
    const auto& w = *witnesses[i];
    EXPECT_EQ(w.answers, 1) << i;
    EXPECT_EQ(w.answered_on, main_thread) << i;
    EXPECT_EQ(w.released_on, main_thread) << i;
    EXPECT_FALSE(w.released_before_answer) << i;
  }
}

}  // namespace
}  // namespace veyra::gtk
