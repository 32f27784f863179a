#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
  std::atomic<bool> second_done = false;  // `second` is read only once it is set
  std::thread start([&] {
    InstanceLock other;
    second = other.acquire("com.veyra.shell-test", {"veyra", "--again"}, "/somewhere");
    second_done = true;
  });
  // The connection is accepted on the main loop; the hand-over itself must
  // wait for the main thread however the worker finds the loop.
  iterate_main_until([&] { return second_done.load(); });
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

// A client of the hand-over socket that the test drives byte by byte.
struct RawClient {
  int fd = -1;
  explicit RawClient(const std::filesystem::path& socket_path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool send_byte(char c) const { return ::send(fd, &c, 1, MSG_NOSIGNAL) == 1; }
  // Whether the other side has closed: a read without waiting finds the end.
  bool closed_by_peer() const {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }
};

struct Primary {
  const RuntimeFolder folder;
  InstanceLock lock;
  std::atomic<int> hand_overs = 0;
  std::vector<std::string> last_args;
  // GLib keeps the runtime folder it found first, whatever later tests set.
  std::filesystem::path socket_path = std::filesystem::path(g_get_user_runtime_dir()) / "com.veyra.shell-test.socket";

  Primary() {
    auto first = lock.acquire("com.veyra.shell-test", {"veyra"}, "/");
    EXPECT_TRUE(first.has_value() && *first == InstanceLock::Outcome::Primary);
    EXPECT_TRUE(lock.listen([this](std::vector<std::string> args, std::string) {
      last_args = std::move(args);
      ++hand_overs;
    }));
  }

  // A second start, from a thread of its own while the main loop runs.
  std::optional<Result<InstanceLock::Outcome>> second_start(const std::string& arg) {
    std::optional<Result<InstanceLock::Outcome>> second;
    std::atomic<bool> done = false;
    std::thread start([&] {
      InstanceLock other;
      second = other.acquire("com.veyra.shell-test", {"veyra", arg}, "/");
      done = true;
    });
    iterate_main_until([&] { return done.load(); });
    EXPECT_TRUE(done.load()) << "the hand-over was stalled";
    start.join();
    return second;
  }
};

// Clients that connect and send nothing, or one byte now and then, hold only
// their own connection: a second start is handed over meanwhile, and more
// silent clients than are read at once cannot keep it out either.
TEST(InstanceLock, SlowAndIdleClientsCannotStallASecondStart) {
  Primary primary;
  std::vector<std::unique_ptr<RawClient>> idle;
  std::atomic<bool> connected = false;
  std::thread connecting([&] {
    for (std::size_t i = 0; i < InstanceLock::MAX_WAITING_CONNECTIONS + 8; ++i)
      idle.push_back(std::make_unique<RawClient>(primary.socket_path));
    connected = true;
  });
  iterate_main_until([&] { return connected.load(); });
  connecting.join();
  for (const auto& client : idle) ASSERT_GE(client->fd, 0);

  std::atomic<bool> stop = false;
  std::vector<std::thread> slow;
  for (int i = 0; i < 3; ++i)
    slow.emplace_back([&] {
      RawClient client(primary.socket_path);
      for (const char c : std::string(R"({"args":["veyra","--slow"],"cwd":"/"})")) {
        if (stop || !client.send_byte(c)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });

  const auto second = primary.second_start("--again");
  stop = true;
  for (auto& thread : slow) thread.join();
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value()) << second->error();
  EXPECT_EQ(**second, InstanceLock::Outcome::HandedOver);
  iterate_main_until([&] { return primary.hand_overs > 0; });
  EXPECT_EQ(primary.hand_overs, 1);
  EXPECT_EQ(primary.last_args, (std::vector<std::string>{"veyra", "--again"}));
}

// However the bytes trickle in, a connection ends when the deadline for the
// whole message has passed, and what it sent is never acted on.
TEST(InstanceLock, AMessageThatTricklesInIsCutOffAtTheDeadline) {
  Primary primary;
  RawClient client(primary.socket_path);
  ASSERT_GE(client.fd, 0);
  const auto start = std::chrono::steady_clock::now();
  bool cut_off = false;
  const auto limit = start + InstanceLock::HAND_OVER_DEADLINE * 3;
  for (const char c : std::string(R"({"args":["veyra","--slow"],"cwd":"/"})"
                                  "        ")) {
    if (client.closed_by_peer() || !client.send_byte(c)) {
      cut_off = true;
      break;
    }
    const auto pause_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    iterate_main_until([&] { return std::chrono::steady_clock::now() >= pause_until; });
    if (std::chrono::steady_clock::now() > limit) break;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(cut_off) << "the connection stayed open for the whole message";
  EXPECT_GE(elapsed, InstanceLock::HAND_OVER_DEADLINE);
  EXPECT_EQ(primary.hand_overs, 0);
}

}  // namespace
}  // namespace veyra::gtk
