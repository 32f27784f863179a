// The tray's exit item: exit_app over fakes of the proxy settings and the
// core, with the real state file in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>

#include "core_process.hpp"
#include "fake_platform.hpp"
#include "fake_shell.hpp"
#include "records.hpp"
#include "serial_lane.hpp"
#include "state_file.hpp"
#include "system_proxy.hpp"
#include "task_runner.hpp"
#include "temp_folder.hpp"
#include "tray.hpp"

namespace veyra {
namespace {

namespace fs = std::filesystem;
using testing::FakePaths;
using testing::FakeShell;
using testing::TempFolder;

// One log for every fake, so a test sees the order of the steps.
using Log = std::vector<std::string>;

// Proxy-settings fake that records each call in the shared log. When `fails` is set, write_enabled
// still logs "proxy on" or "proxy off" before it returns a failure, so a test can see that the
// switch was tried. write_server and notify_changed never fail.
class LoggingProxySettings final : public ProxySettings {
 public:
  explicit LoggingProxySettings(Log& log) : log_(log) {}
  // Read only by write_enabled. After a failed write, the exit tests expect no "proxy notify"
  // entry in the log.
  bool fails = false;

  Result<void> write_enabled(bool enabled) override {
    log_.push_back(std::string("proxy ") + (enabled ? "on" : "off"));
    if (fails) return fail("系统代理设置失败：no settings");
    return {};
  }
  Result<void> write_server(std::string_view host, std::uint16_t port) override {
    log_.push_back("proxy server " + std::string(host) + ":" + std::to_string(port));
    return {};
  }
  void notify_changed() override { log_.emplace_back("proxy notify"); }

 private:
  Log& log_;
};

// Child-process fake for the core. terminate logs and, unless `fails_`, sets `ended_`. wait logs
// and returns exit code 1 or a failure. end() reports a ProcessEnd only after a successful
// terminate, so a failing core never appears ended.
class LoggingCore final : public ChildProcess {
 public:
  LoggingCore(Log& log, bool fails) : log_(log), fails_(fails) {}
  Result<bool> has_ended() override { return ended_; }
  Result<void> terminate() override {
    log_.emplace_back("core terminate");
    if (fails_) return fail("Operation not permitted");
    ended_ = true;
    return {};
  }
  Result<int> wait() override {
    log_.emplace_back("core wait");
    if (fails_) return fail("No child processes");
    return 1;
  }
  std::optional<ProcessEnd> end() const override {
    if (!ended_) return std::nullopt;
    return ProcessEnd{1, ""};
  }

 private:
  Log& log_;
  bool fails_;
  bool ended_ = false;
};

// The state file reads through this resolver, so the log shows when it was
// asked (once for however many asks in a row).
class LoggingPaths final : public PathResolver {
 public:
  LoggingPaths(Log& log, FakePaths& inner) : log_(log), inner_(inner) {}
  Result<fs::path> app_data_dir() override {
    // Only a change of step adds an entry, so back-to-back folder lookups by the state file show
    // up as a single "state file". The expected logs then do not depend on how often the folder is
    // resolved.
    if (log_.empty() || log_.back() != "state file") log_.emplace_back("state file");
    return inner_.app_data_dir();
  }
  Result<fs::path> resource_dir() override { return inner_.resource_dir(); }

 private:
  Log& log_;
  FakePaths& inner_;
};

// Throws while the lock guard is alive and catches the exception here. Only the effect on the core
// state remains. The test that calls this expects the exit to log no core step at all afterwards.
void poison(CoreState& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("failure while the core state is held");
  } catch (const std::runtime_error&) {
  }
}

// Members are built in declaration order. The log, temporary folder and FakePaths exist before
// `paths` and `proxy`, which keep references to them. `app` comes last and holds the shell,
// platform, one-thread pool, lane and the core state. Reverse destruction tears `app` down first.
struct Harness {
  Log log;
  TempFolder folder;
  FakePaths fake_paths;
  LoggingPaths paths{log, fake_paths};
  LoggingProxySettings proxy{log};
  FakeShell shell;
  Platform platform;
  ThreadPool tasks{1};
  CoreState core;
  SerialLane lane;
  Application app{shell, platform, tasks, lane, &core};

  Harness() {
    // Only the path is set here; nothing creates the folder. The no-state-file test checks that it
    // still does not exist after the exit.
    fake_paths.data = folder.path() / "com.veyra.desktop";
    // Routes the platform's path lookups and proxy writes through the logging fakes, so every step
    // of the exit lands in `log`.
    platform.paths = &paths;
    platform.proxy_settings = &proxy;
  }
  fs::path state_path() const { return fake_paths.data / "state.json"; }
  // Saves through `fake_paths` directly rather than the logging resolver. Setting up a state file
  // therefore adds nothing to the log that the tests compare.
  void write_state(bool proxy_enabled) {
    PersistedState state;
    state.settings.system_proxy_enabled = proxy_enabled;
    state.settings.controller_secret = "secret-1";
    ASSERT_TRUE(save_state(fake_paths, state).has_value());
  }
  // Reads the saved file back as raw bytes and parses it. Gives nullopt when the file is missing
  // or unreadable, so `EXPECT_EQ(saved_flag(), false)` fails both when the file is gone and when
  // the flag stayed true.
  std::optional<bool> saved_flag() const {
    std::ifstream in(state_path(), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto state = read_persisted_state(text);
    if (!state) return std::nullopt;
    return state->settings.system_proxy_enabled;
  }
  // Puts a LoggingCore into the core state under its lock, as a running core. With `fails` set,
  // both terminate and wait fail.
  void hold_core(bool fails) {
    auto guard = core.lock();
    ASSERT_TRUE(guard.has_value());
    guard->child() = std::make_unique<LoggingCore>(log, fails);
  }
  // The orderly exit, to its end: its steps run on the lane, and the exit
  // request comes back to the main thread.
  void exit_and_wait() {
    exit_app(app);
    // Runs the main thread's queued work until an exit request arrives. A false return means it
    // stopped without one, and the assertion reports that.
    ASSERT_TRUE(shell.drain_until([&] { return !shell.exit_requests.empty(); })) << "the exit never ended";
  }
  // False both when the lock cannot be taken and when no child is stored.
  bool core_held() {
    auto guard = core.lock();
    return guard.has_value() && guard->child() != nullptr;
  }
};

// The expected order is proxy off and notify, then terminate and wait of the core, and the state
// file last. After that the stored flag is false and exit code 0 is requested.
TEST(ExitApp, SwitchesTheProxyOffStopsTheCoreRecordsFalseAndExitsWith0) {
  Harness h;
  h.write_state(true);
  h.hold_core(false);
  h.exit_and_wait();
  EXPECT_EQ(h.log, (Log{"proxy off", "proxy notify", "core terminate", "core wait", "state file"}));
  EXPECT_FALSE(h.core_held());
  EXPECT_EQ(h.saved_flag(), false);
  EXPECT_EQ(h.shell.exit_requests, std::vector<int>{0});
}

// The proxy write fails, so no notify follows. The core state cannot be locked, so no core entries
// appear. The path lookup fails, yet the state file is still asked. Exit 0 comes regardless.
TEST(ExitApp, EveryStepFailingStillRunsTheNextAndExitsWith0) {
  Harness h;
  h.proxy.fails = true;
  poison(h.core);
  h.fake_paths.failure = "unknown path: no home folder";
  h.exit_and_wait();
  // The poisoned core state cannot be stopped; the steps around it still run.
  EXPECT_EQ(h.log, (Log{"proxy off", "state file"}));
  EXPECT_EQ(h.shell.exit_requests, std::vector<int>{0});
}

// A step that ends with an exception (a full memory) is passed over like a
// failed one: the program still ends.
TEST(ExitApp, AStepEndingInAnExceptionStillEndsTheProgram) {
  // Throws from write_enabled before logging anything, so the expected log starts at the core
  // steps. It is declared before `h` so it outlives the harness that points to it.
  struct ThrowingProxy final : ProxySettings {
    Result<void> write_enabled(bool) override { throw std::bad_alloc(); }
    Result<void> write_server(std::string_view, std::uint16_t) override { return {}; }
    void notify_changed() override {}
  } throwing;
  Harness h;
  h.write_state(true);
  h.hold_core(false);
  h.platform.proxy_settings = &throwing;
  h.exit_and_wait();
  EXPECT_EQ(h.log, (Log{"core terminate", "core wait", "state file"}));
  EXPECT_FALSE(h.core_held());
  EXPECT_EQ(h.saved_flag(), false);
  EXPECT_EQ(h.shell.exit_requests, std::vector<int>{0});
}

TEST(ExitApp, AFailedSwitchStillStopsTheCoreAndRecordsTheFlag) {
  Harness h;
  h.write_state(true);
  h.proxy.fails = true;
  // Both terminate and wait of this core fail, on top of the failed proxy write.
  h.hold_core(true);
  h.exit_and_wait();
  // Neither a failed kill nor a failed wait keeps the flag from being recorded.
  EXPECT_EQ(h.log, (Log{"proxy off", "core terminate", "core wait", "state file"}));
  // The child is dropped from the core state even though neither terminate nor wait succeeded.
  EXPECT_FALSE(h.core_held());
  EXPECT_EQ(h.saved_flag(), false);
  EXPECT_EQ(h.shell.exit_requests, std::vector<int>{0});
}

// With no core held and no state file written, the proxy is still switched off and the folder is
// still asked for. Neither the file nor its folder is created.
TEST(ExitApp, WithoutACoreOrAStateFileTheProxyIsStillSwitchedOff) {
  Harness h;
  h.exit_and_wait();
  EXPECT_EQ(h.log, (Log{"proxy off", "proxy notify", "state file"}));
  EXPECT_FALSE(fs::exists(h.state_path()));
  EXPECT_FALSE(fs::exists(h.fake_paths.data));
  EXPECT_EQ(h.shell.exit_requests, std::vector<int>{0});
}

TEST(ExitApp, AStateFileThatAlreadySaysOffIsLeftAsItIs) {
  Harness h;
  h.write_state(false);
  // The file's bytes and write time are taken before the exit. Matching both afterwards shows the
  // file was not rewritten when its flag is already false.
  const auto before = fs::last_write_time(h.state_path());
  std::ifstream in(h.state_path(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  h.exit_and_wait();
  std::ifstream again(h.state_path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()), text);
  EXPECT_EQ(fs::last_write_time(h.state_path()), before);
  EXPECT_EQ(h.shell.exit_requests, std::vector<int>{0});
}

TEST(ExitApp, TheMenusExitItemRunsIt) {
  Harness h;
  h.write_state(true);
  h.hold_core(false);
  // The menu's "exit" id leads to the same steps, in the same order, as calling exit_app directly.
  on_tray_menu_event(h.app, "exit");
  ASSERT_TRUE(h.shell.drain_until([&] { return !h.shell.exit_requests.empty(); }));
  EXPECT_EQ(h.log, (Log{"proxy off", "proxy notify", "core terminate", "core wait", "state file"}));
  EXPECT_EQ(h.saved_flag(), false);
  EXPECT_EQ(h.shell.exit_requests, std::vector<int>{0});
}

}  // namespace
}  // namespace veyra
