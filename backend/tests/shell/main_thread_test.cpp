#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_shell.hpp"
#include "instance_lock.hpp"

namespace veyra::gtk {
namespace {

// Runs what the default main context has until `done` or a few seconds pass.
template <class Done>
void iterate_main_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A worker's hand-over waits for the main loop even when no loop runs (before
// start-up ends, after the loop has ended): only the main thread touches GTK.
TEST(GtkShell, RunOnMainRunsTheTaskOnTheMainThreadOnly) {
  GtkShell shell;
  std::optional<std::thread::id> ran_on;
  std::thread([&] { shell.run_on_main([&] { ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_FALSE(ran_on.has_value()) << "the task ran on the worker that handed it over";
  iterate_main_until([&] { return ran_on.has_value(); });
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
}

// A folder of the user's own for the lock and its socket.
struct RuntimeFolder {
  std::filesystem::path path;
  RuntimeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veyra-shell-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
    g_setenv("XDG_RUNTIME_DIR", path.c_str(), TRUE);
  }
  ~RuntimeFolder() { std::filesystem::remove_all(path); }
};

TEST(InstanceLock, ASecondStartIsHandedToTheMainThread) {
  const RuntimeFolder folder;
  ASSERT_EQ(g_get_user_runtime_dir(), folder.path.string());
  InstanceLock running;
  auto first = running.acquire("com.veyra.shell-test", {"veyra"}, "/");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(*first, InstanceLock::Outcome::Primary);

  std::optional<std::thread::id> ran_on;
  std::vector<std::string> given_args;
  std::string given_cwd;
  ASSERT_TRUE(running.listen([&](std::vector<std::string> args, std::string cwd) {
    ran_on = std::this_thread::get_id();
    given_args = std::move(args);
    given_cwd = std::move(cwd);
  }));

  std::optional<Result<InstanceLock::Outcome>> second;
  std::thread start([&] {
    InstanceLock other;
    second = other.acquire("com.veyra.shell-test", {"veyra", "--again"}, "/somewhere");
  });
  // The connection is accepted on the main loop; the hand-over itself must
  // wait for the main thread however the worker finds the loop.
  iterate_main_until([&] { return second.has_value(); });
  start.join();
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value()) << second->error();
  EXPECT_EQ(**second, InstanceLock::Outcome::HandedOver);
  iterate_main_until([&] { return ran_on.has_value(); });
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
  EXPECT_EQ(given_args, (std::vector<std::string>{"veyra", "--again"}));
  EXPECT_EQ(given_cwd, "/somewhere");
}

}  // namespace
}  // namespace veyra::gtk
