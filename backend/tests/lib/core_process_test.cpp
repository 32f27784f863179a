/*
 * Exercises start_proxy, stop_proxy, stop_core, core_status and last_core_end against a real child
 * process, the desktop's gsettings proxy keys and the persisted state file, then core path
 * resolution, the version query and the command dispatcher. CoreControl gives each test its own
 * temporary root, links the test core into its resource folder and wires TestPaths, a
 * TrackingLauncher and the gsettings proxy into CoreServices. TrackingLauncher logs each start,
 * terminate and wait, so tests can assert the exact order in which a core was stopped or merely
 * reaped. RealCoreEnd swaps in the real core with its memory limit, and CoreCommands sends the
 * same calls through the Application's handlers, whose replies arrive through the fake shell.
 */
#include "core_process.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "commands.hpp"
#include "core_output.hpp"
#include "desktop_proxy_settings.hpp"
#include "fake_shell.hpp"
#include "linux/gsettings_proxy_settings.hpp"
#include "linux/linux_core_executable.hpp"
#include "linux/linux_platform.hpp"
#include "linux/linux_processes.hpp"
#include "paths.hpp"
#include "real_core.hpp"
#include "records.hpp"
#include "reserved_ports.hpp"
#include "serial_lane.hpp"
#include "stand_in_core_fixture.hpp"
#include "task_runner.hpp"
#include "temp_folder.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string, which
// saved_flag and core_pid rely on for missing state files and vanished /proc entries.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first and truncates, so each call leaves exactly `text` in the file.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The application-data and resource folders of one test.
class TestPaths final : public PathResolver {
 public:
  // Both folders lie under the test's own root; the `*_fails` switches make the matching getter
  // return an error, which tests use to reach the resolver's and start_proxy's error paths.
  explicit TestPaths(const fs::path& root) : data(root / "data" / "com.veyra.desktop"), resources(root / "resources") {}
  fs::path data;
  fs::path resources;
  bool data_fails = false;
  bool resources_fail = false;

  Result<fs::path> app_data_dir() override {
    if (data_fails) return fail("application data folder unavailable");
    return data;
  }
  Result<fs::path> resource_dir() override {
    if (resources_fail) return fail("resource folder unavailable");
    return resources;
  }
};

// A child that reports what was done to it to the launcher's log.
class TrackedChild final : public ChildProcess {
 public:
  // Holds references to the launcher's log and poll flag, so the TrackingLauncher must outlive
  // every child it returns; the flag is read at each poll, so a test can switch it after the
  // start.
  TrackedChild(std::unique_ptr<ChildProcess> inner, std::vector<std::string>& log, const bool& poll_fails)
      : inner_(std::move(inner)), log_(log), poll_fails_(poll_fails) {}
  // Polling is not logged; only terminate and wait are, so a log of just "start" means the core
  // was reaped without being killed.
  Result<bool> has_ended() override {
    if (poll_fails_) return fail("No child processes");
    return inner_->has_ended();
  }
  Result<void> terminate() override {
    log_.emplace_back("terminate");
    return inner_->terminate();
  }
  Result<int> wait() override {
    log_.emplace_back("wait");
    return inner_->wait();
  }
  std::optional<ProcessEnd> end() const override { return inner_->end(); }

 private:
  std::unique_ptr<ChildProcess> inner_;
  std::vector<std::string>& log_;
  const bool& poll_fails_;
};

// The real launcher, with a log of the cores it started and what happened to
// them; `on_start` runs right after each start.
class TrackingLauncher final : public ProcessLauncher {
 public:
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> started;
  std::function<void()> on_start;
  bool poll_fails = false;

  using ProcessLauncher::start_detached;
  // A failed start is returned unchanged and logged nowhere, which is why
  // FailuresBeforeTheStartLeaveNoCore expects an empty log. `on_start` runs after the process
  // exists but before start_proxy gets it back, the gap APoisonAfterTheStartKillsTheNewCore uses.
  Result<std::unique_ptr<ChildProcess>> start_detached(const fs::path& program, const std::vector<std::string>& args,
                                                       const DetachedOptions& options) override {
    auto child = real_.start_detached(program, args, options);
    if (!child) return child;
    log.emplace_back("start");
    started.push_back(args);
    if (on_start) on_start();
    return std::unique_ptr<ChildProcess>(std::make_unique<TrackedChild>(std::move(*child), log, poll_fails));
  }
  // Not logged, so tests can also call it to drive gsettings directly without touching the log.
  Result<CapturedRun> run_captured(const fs::path& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) override {
    return real_.run_captured(program, args, limit);
  }

 private:
  platform::LinuxProcessLauncher real_;
};

// Throws while the lock guard is held, so the guard is destroyed during unwinding; the tests that
// call this then expect every later lock of the state to answer with its error message.
void poison(CoreState& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("failure while the core state is held");
  } catch (const std::runtime_error&) {
  }
}

// A serialized persisted state whose controller secret matches the "secret-1" used by config_text
// and the controller checks; only the proxy flag varies.
std::string state_text(bool proxy_enabled) {
  PersistedState state;
  state.settings.system_proxy_enabled = proxy_enabled;
  state.settings.controller_secret = "secret-1";
  return write_persisted_state_pretty(state);
}

class CoreControl : public ::testing::Test {
 protected:
  // Links the test core into the resource folder under the first of the executable's names, so
  // resolution finds it there, and serves a one-node subscription at /sub for the configurations
  // to fetch.
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitized stand-in maps its shadow memory, terabytes, at its start.
    executable.memory_limit = 0;
#endif
    testing::DesktopProxySettings::expect_tool_present();
    fs::create_directories(paths.resources);
    fs::create_symlink(VEYRA_STAND_IN_CORE, paths.resources / "mihomo");
    subscription.routes.Get("/sub", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("proxies:\n  - name: one\n    type: http\n    server: 127.0.0.1\n    port: 1\n", "text/yaml");
    });
    subscription.start();
  }
  // Whatever a test left running ends with it.
  void TearDown() override { (void)stop_core(state); }

  // The core listens where this text says, whatever ports start_proxy is given; the mixed port is
  // the fixture's closed port.
  std::string config_text(int controller_port) {
    return testing::core_config_text(mixed_port, controller_port, "secret-1", subscription.url("/sub"), "sub-1",
                                     subscription.url("/generate_204"));
  }
  fs::path core_folder() const { return paths.data / "mihomo"; }
  fs::path state_file() const { return paths.data / "state.json"; }
  // nullopt when the state file is missing or does not parse.
  std::optional<bool> saved_flag() {
    const auto saved = read_persisted_state(read_file(state_file()));
    if (!saved) return std::nullopt;
    return saved->settings.system_proxy_enabled;
  }
  // A 100 ms wait, short because it is used to show that a stopped core's controller no longer
  // answers.
  bool controller_answers(int port) { return testing::wait_for_controller(port, "secret-1", std::chrono::milliseconds(100)); }

  TempFolder root;
  TestPaths paths{root.path()};
  testing::DesktopProxySettings desktop;
  TrackingLauncher launcher;
  // Gives the proxy settings the saved proxy flag, read from `paths` at each call;
  // StopProxyWithoutACore shows stop_proxy consults it before switching off a proxy it finds on.
  platform::GsettingsProxySettings proxy{launcher, [this] { return saved_proxy_flag(paths); }};
  // Names are tried in this order; the fallback under root/dev is never created, so a core missing
  // from the resource folder resolves to it and is reported by that path.
  CoreExecutable executable{{"mihomo", "mihomo-linux-amd64-compatible"}, root / "dev" / "mihomo"};
  // Members are built in declaration order and these hold references to `paths`, `launcher`,
  // `proxy` and `executable`, so those must stay declared above.
  CoreServices services{paths, launcher, proxy, executable};
  CoreState state;
  testing::TestServer subscription;
  int mixed_port = testing::closed_port();
};

TEST_F(CoreControl, StartWritesTheConfigurationRunsTheCoreAndSwitchesOn) {
  write_file(state_file(), state_text(false));
  // Taken before the start: stopping must put the desktop's http port back to this value.
  const std::string users_port = desktop.port("http");
  const int controller_port = testing::closed_port();
  const std::string config = config_text(controller_port);
  // Controller port 1 and secret "unused" are not what the core uses; the test reaches the
  // controller at the port written into `config`, with "secret-1".
  ASSERT_TRUE(start_proxy(services, state, config, static_cast<std::uint16_t>(mixed_port), 1, "unused").has_value());

  EXPECT_EQ(read_file(core_folder() / "config.yaml"), config);
  struct stat info {};
  ASSERT_EQ(::stat((core_folder() / "config.yaml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the controller secret";
  EXPECT_TRUE(fs::is_directory(core_folder() / "providers"));
  ASSERT_EQ(::stat((core_folder() / "providers").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the core keeps the nodes' credentials there";
  ASSERT_EQ(launcher.started.size(), 1u);
  // The core gets only its folder and its configuration file as arguments.
  EXPECT_EQ(launcher.started[0],
            (std::vector<std::string>{"-d", core_folder().string(), "-f", (core_folder() / "config.yaml").string()}));

  EXPECT_TRUE(testing::wait_for_controller(controller_port, "secret-1"));
  // gsettings prints strings quoted, hence the quotes in every expected mode and host.
  EXPECT_EQ(desktop.mode(), "'manual'");
  for (const char* protocol : {"http", "https", "socks"}) {
    EXPECT_EQ(desktop.host(protocol), "'127.0.0.1'");
    // The desktop's proxy servers take the mixed port passed to start_proxy, not the one in the
    // configuration text.
    EXPECT_EQ(desktop.port(protocol), std::to_string(mixed_port));
  }
  EXPECT_EQ(saved_flag(), true);
  EXPECT_EQ(core_status(services, state).value_or(false), true);

  ASSERT_TRUE(stop_proxy(services, state).has_value());
  // stop_proxy terminates the core and then waits for it, so no zombie is left.
  EXPECT_EQ(launcher.log, (std::vector<std::string>{"start", "terminate", "wait"}));
  EXPECT_FALSE(controller_answers(controller_port));
  EXPECT_EQ(desktop.mode(), "'none'");
  EXPECT_EQ(desktop.port("http"), users_port) << "the servers go back with the mode";
  EXPECT_EQ(saved_flag(), false);
  EXPECT_EQ(core_status(services, state).value_or(true), false);
}

// A link put at the configuration's place never carries the secret to the
// file it points to, and the program's folders found open are closed.
TEST_F(CoreControl, StartReplacesALinkedConfigurationAndClosesOpenFolders) {
  write_file(state_file(), state_text(false));
  fs::create_directories(core_folder() / "providers");
  const auto target = root / "bashrc";
  write_file(target, "the user's file\n");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  // The configuration's place is a link to a user file with mode 0644; start must replace the
  // link, leaving the target's contents and mode as they were.
  fs::create_symlink(target, core_folder() / "config.yaml");
  // Opens all three folders to 0755 so the test can see them narrowed back to 0700.
  for (const auto& open : {paths.data, core_folder(), core_folder() / "providers"}) ASSERT_EQ(::chmod(open.c_str(), 0755), 0);

  const int controller_port = testing::closed_port();
  const std::string config = config_text(controller_port);
  ASSERT_TRUE(start_proxy(services, state, config, static_cast<std::uint16_t>(mixed_port), 1, "unused").has_value());

  EXPECT_EQ(read_file(target), "the user's file\n");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // lstat, not stat, so the entry itself is inspected: it must now be a regular file, not the
  // link.
  ASSERT_EQ(::lstat((core_folder() / "config.yaml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(core_folder() / "config.yaml"), config);
  for (const auto& own : {paths.data, core_folder(), core_folder() / "providers"}) {
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << own;
  }
}

TEST_F(CoreControl, ASecondStartStopsTheEarlierCoreFirst) {
  const int first_port = testing::closed_port();
  // The mixed ports 7890 and 7891 differ so the desktop's socks port shows which start set it
  // last.
  ASSERT_TRUE(start_proxy(services, state, config_text(first_port), 7890, 0, "").has_value());
  ASSERT_TRUE(testing::wait_for_controller(first_port, "secret-1"));
  const int second_port = testing::closed_port();
  ASSERT_TRUE(start_proxy(services, state, config_text(second_port), 7891, 0, "").has_value());
  // The first core is terminated and reaped before the second one starts.
  EXPECT_EQ(launcher.log, (std::vector<std::string>{"start", "terminate", "wait", "start"}));
  EXPECT_FALSE(controller_answers(first_port));
  EXPECT_TRUE(testing::wait_for_controller(second_port, "secret-1"));
  EXPECT_EQ(read_file(core_folder() / "config.yaml"), config_text(second_port));
  EXPECT_EQ(desktop.port("socks"), "7891");
}

TEST_F(CoreControl, ACoreThatEndsAtOnceStillStartsAndTheNextStatusSwitchesOff) {
  write_file(state_file(), state_text(false));
  // The core cannot read an empty configuration and ends at once.
  ASSERT_TRUE(start_proxy(services, state, "", 7890, 9090, "s").has_value());
  // The configuration is still written and the proxy switched on: start does not wait to see
  // whether the core stays up.
  EXPECT_EQ(read_file(core_folder() / "config.yaml"), "");
  EXPECT_EQ(desktop.mode(), "'manual'");
  EXPECT_EQ(saved_flag(), true);

  // Polls up to 500 times, 10 ms apart, about five seconds; an error also ends the loop and is
  // reported by the assertion below.
  Result<bool> running = true;
  for (int i = 0; i < 500 && running && *running; ++i) {
    running = core_status(services, state);
    if (running && *running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_FALSE(*running);
  EXPECT_EQ(desktop.mode(), "'none'");
  EXPECT_EQ(saved_flag(), false);
  EXPECT_EQ(launcher.log, (std::vector<std::string>{"start"})) << "an ended core is released, not killed";

  // Nothing is held any more: a second call touches neither proxy nor file.
  write_file(state_file(), state_text(true));
  // Puts the flag and the desktop mode back on by hand; since no core is held any more,
  // core_status must leave both as they are.
  ASSERT_TRUE(launcher.run_captured("gsettings", {"set", "org.gnome.system.proxy", "mode", "manual"}, std::chrono::seconds(30))
                  .has_value());
  EXPECT_EQ(core_status(services, state).value_or(true), false);
  EXPECT_EQ(desktop.mode(), "'manual'");
  EXPECT_EQ(saved_flag(), true);
}

TEST_F(CoreControl, AFailedPollIsReportedAndTheCoreStaysHeld) {
  write_file(state_file(), state_text(false));
  const int controller_port = testing::closed_port();
  ASSERT_TRUE(start_proxy(services, state, config_text(controller_port), 7890, 9090, "s").has_value());
  // Only polls fail now; TrackedChild reads this flag by reference, so it reaches the core that is
  // already running.
  launcher.poll_fails = true;
  // A failed poll is returned as the error and is not taken for an ended core: proxy and flag stay
  // on.
  EXPECT_EQ(core_status(services, state).error(), "No child processes");
  EXPECT_EQ(desktop.mode(), "'manual'");
  EXPECT_EQ(saved_flag(), true);
  launcher.poll_fails = false;
  EXPECT_EQ(core_status(services, state).value_or(false), true);
  EXPECT_TRUE(testing::wait_for_controller(controller_port, "secret-1"));
}

TEST_F(CoreControl, AFailingProxySwitchStopsTheNewCoreAndLeavesTheFlag) {
  using Lost = testing::DesktopProxySettings::LostWrites;
  struct Case {
    const char* name;
    std::function<void(testing::DesktopProxySettings&)> break_settings;
  };
  // Each case breaks the settings another way: the tool itself fails, or it reports success while
  // the write is lost, which start_proxy must still detect.
  const Case cases[] = {
      {"the tool fails", [](testing::DesktopProxySettings& d) { d.hide_schemas(); }},
      // The tool says yes, but the desktop never keeps the write.
      {"memory backend", [](testing::DesktopProxySettings& d) { d.lose_writes(Lost::memory_backend); }},
      {"dconf not running", [](testing::DesktopProxySettings& d) { d.lose_writes(Lost::dconf_not_running); }},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case gets its own broken settings object, destroyed at the
    // end of its iteration.
    testing::DesktopProxySettings broken;
    c.break_settings(broken);
    write_file(state_file(), state_text(false));
    const std::string before = read_file(state_file());
    // Cleared per case so each log holds only this case's start.
    launcher.log.clear();
    const auto started = start_proxy(services, state, config_text(testing::closed_port()), 7890, 9090, "s");
    ASSERT_FALSE(started.has_value()) << c.name;
    EXPECT_TRUE(started.error().starts_with("系统代理设置失败：")) << started.error();
    // The new core is started, then terminated and reaped once the switch fails; the state file
    // keeps its bytes and the status reads false.
    EXPECT_EQ(launcher.log, (std::vector<std::string>{"start", "terminate", "wait"})) << c.name;
    EXPECT_EQ(read_file(state_file()), before) << c.name;
    EXPECT_EQ(core_status(services, state).value_or(true), false) << c.name;
  }
}

TEST_F(CoreControl, AStateFileThatCannotBeSavedRollsTheStartBack) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  // The first state is unterminated JSON, the second a folder where the file belongs; both fail
  // the save after the core is up and the proxy was switched on.
  const Case cases[] = {
      {"not a state", [this] { write_file(state_file(), "{\"subscriptions\": []"); }},
      {"a folder", [this] { fs::create_directories(state_file()); }},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty data folder, so the earlier case's file or folder is gone.
    fs::remove_all(paths.data);
    c.prepare();
    // Only a regular file has bytes to compare; for the folder case the content check below is
    // skipped.
    const std::string before = fs::is_regular_file(state_file()) ? read_file(state_file()) : "";
    launcher.log.clear();
    const auto started = start_proxy(services, state, config_text(testing::closed_port()), 7890, 9090, "s");
    ASSERT_FALSE(started.has_value()) << c.name;
    EXPECT_TRUE(started.error().starts_with("代理状态保存失败：")) << started.error();
    // The prefix must be followed by the underlying error's text.
    EXPECT_GT(started.error().size(), std::string("代理状态保存失败：").size()) << c.name;
    EXPECT_EQ(launcher.log, (std::vector<std::string>{"start", "terminate", "wait"})) << c.name;
    EXPECT_EQ(desktop.mode(), "'none'") << c.name << ": switched off again";
    if (fs::is_regular_file(state_file())) {
      EXPECT_EQ(read_file(state_file()), before) << c.name;
    }
    EXPECT_EQ(core_status(services, state).value_or(true), false) << c.name;
  }
}

TEST_F(CoreControl, AMissingCoreFailsAfterStoppingTheEarlierOneAndWritesNothing) {
  ASSERT_TRUE(start_proxy(services, state, config_text(testing::closed_port()), 7890, 9090, "s").has_value());
  // Removing both the core folder and the resource link leaves only the fallback, which does not
  // exist either.
  fs::remove_all(core_folder());
  fs::remove(paths.resources / "mihomo");
  const auto started = start_proxy(services, state, "x", 7890, 9090, "s");
  ASSERT_FALSE(started.has_value());
  // The error names the fallback path that resolution ended at.
  EXPECT_EQ(started.error(), "未找到内置 mihomo：" + (root / "dev" / "mihomo").string());
  EXPECT_EQ(launcher.log, (std::vector<std::string>{"start", "terminate", "wait"}));
  // The earlier core is stopped before the missing program is noticed, yet no configuration is
  // written, so the core folder is not recreated.
  EXPECT_FALSE(fs::exists(core_folder()));
  EXPECT_EQ(desktop.mode(), "'manual'") << "stopping the core alone leaves the proxy as it was";
}

TEST_F(CoreControl, FailuresBeforeTheStartLeaveNoCore) {
  paths.data_fails = true;
  // The path error is passed through word for word, before anything is written.
  EXPECT_EQ(start_proxy(services, state, "x", 7890, 9090, "s").error(), "application data folder unavailable");
  paths.data_fails = false;
  // A file where the providers folder belongs, then a folder where the configuration belongs: each
  // fails the start, and the log checked below shows no core was launched.
  write_file(core_folder() / "providers", "a file where the folder belongs");
  EXPECT_FALSE(start_proxy(services, state, "x", 7890, 9090, "s").has_value());
  fs::remove(core_folder() / "providers");
  fs::create_directories(core_folder() / "config.yaml");
  EXPECT_FALSE(start_proxy(services, state, "x", 7890, 9090, "s").has_value());
  fs::remove_all(core_folder());
  // A core that exists but cannot be run.
  fs::remove(paths.resources / "mihomo");
  write_file(paths.resources / "mihomo", "not a program");
  const auto started = start_proxy(services, state, "x", 7890, 9090, "s");
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("mihomo 启动失败：")) << started.error();
  // The configuration is written before the launch fails; the failed start leaves nothing in the
  // launcher's log.
  EXPECT_EQ(read_file(core_folder() / "config.yaml"), "x");
  EXPECT_TRUE(launcher.log.empty());
  EXPECT_EQ(desktop.mode(), "'none'");
}

// A proxy that a run which then crashed left on: the saved flag says it is ours.
TEST_F(CoreControl, StopProxyWithoutACore) {
  write_file(state_file(), state_text(false));
  // Points all three protocols at host:port and turns manual mode on, as a run that crashed with
  // the proxy on would have left it.
  const auto point_at = [&](const char* host, int port) {
    for (const char* protocol : {"http", "https", "socks"}) {
      const std::string schema = std::string("org.gnome.system.proxy.") + protocol;
      ASSERT_TRUE(launcher.run_captured("gsettings", {"set", schema, "host", host}, std::chrono::seconds(30)).has_value());
      ASSERT_TRUE(
          launcher.run_captured("gsettings", {"set", schema, "port", std::to_string(port)}, std::chrono::seconds(30)).has_value());
    }
    ASSERT_TRUE(launcher.run_captured("gsettings", {"set", "org.gnome.system.proxy", "mode", "manual"}, std::chrono::seconds(30))
                    .has_value());
  };
  point_at("127.0.0.1", 7890);
  // With the flag off, stop_proxy leaves the proxy on even though it points at 127.0.0.1.
  ASSERT_TRUE(stop_proxy(services, state).has_value());
  EXPECT_EQ(desktop.mode(), "'manual'") << "with the flag off it is someone else's proxy";

  write_file(state_file(), state_text(true));
  point_at("proxy.corp.example", 3128);
  ASSERT_TRUE(stop_proxy(services, state).has_value());
  EXPECT_EQ(desktop.mode(), "'manual'") << "another host is someone else's proxy";

  write_file(state_file(), state_text(true));
  // Port 27890 was never given to any start: the loopback host and the flag are enough for
  // stop_proxy to switch off and clear the flag.
  point_at("127.0.0.1", 27890);
  ASSERT_TRUE(stop_proxy(services, state).has_value());
  EXPECT_EQ(desktop.mode(), "'none'");
  EXPECT_EQ(saved_flag(), false);

  // Without a state file there is no flag, and stopping must not write one.
  fs::remove(state_file());
  ASSERT_TRUE(stop_proxy(services, state).has_value());
  EXPECT_FALSE(fs::exists(state_file())) << "no state file is created";
}

TEST_F(CoreControl, StopProxyStillStopsAndRecordsWhenTheSwitchFails) {
  write_file(state_file(), state_text(false));
  ASSERT_TRUE(start_proxy(services, state, config_text(testing::closed_port()), 7890, 9090, "s").has_value());
  // The switch fails only now, after the start succeeded.
  desktop.hide_schemas();
  // stop_proxy reports the switch failure but still terminates and reaps the core and saves the
  // flag as off.
  const auto stopped = stop_proxy(services, state);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().starts_with("系统代理设置失败：")) << stopped.error();
  EXPECT_EQ(launcher.log, (std::vector<std::string>{"start", "terminate", "wait"}));
  EXPECT_EQ(saved_flag(), false);
}

TEST_F(CoreControl, APoisonedStateAnswersEveryLockWithItsMessage) {
  write_file(state_file(), state_text(false));
  // Each entry point answers with the lock's message; start_proxy creates nothing and starts no
  // core, and stop_proxy still leaves the desktop mode at none.
  poison(state);
  EXPECT_EQ(start_proxy(services, state, "x", 7890, 9090, "s").error(), "内核状态锁异常");
  EXPECT_FALSE(fs::exists(core_folder())) << "nothing changed";
  EXPECT_EQ(core_status(services, state).error(), "内核状态锁异常");
  EXPECT_EQ(stop_core(state).error(), "内核状态锁异常");
  EXPECT_EQ(stop_proxy(services, state).error(), "内核状态锁异常");
  EXPECT_EQ(desktop.mode(), "'none'") << "stop_proxy still switched off";
  EXPECT_TRUE(launcher.log.empty());
}

TEST_F(CoreControl, APoisonAfterTheStartKillsTheNewCore) {
  write_file(state_file(), state_text(false));
  // Poisons the state in the gap between the process starting and start_proxy storing it, so
  // start_proxy cannot keep the child and must terminate and reap it itself.
  launcher.on_start = [this] { poison(state); };
  EXPECT_EQ(start_proxy(services, state, config_text(testing::closed_port()), 7890, 9090, "s").error(), "内核状态锁异常");
  EXPECT_EQ(launcher.log, (std::vector<std::string>{"start", "terminate", "wait"}));
  EXPECT_EQ(saved_flag(), false);
}

// The real core in the resource folder, at ports of its own.
class RealCoreEnd : public CoreControl {
 protected:
  void SetUp() override {
    CoreControl::SetUp();
    VEYRA_REQUIRE_REAL_CORE(core);
    // Puts back the limit that a sanitized build's SetUp set to 0, since these tests depend on it.
    executable.memory_limit = CORE_MEMORY_LIMIT;
    // The link must go first: copy_file with default options fails when the target exists.
    fs::remove(paths.resources / "mihomo");
    fs::copy_file(core, paths.resources / "mihomo");
    write_file(state_file(), state_text(false));
  }
  void TearDown() override {
    CoreControl::TearDown();
    // Clearing `watching` ends the watchdog's loop so the join returns; a watchdog that was never
    // started is not joinable and is skipped.
    if (watchdog.joinable()) {
      watching = false;
      watchdog.join();
    }
  }

  // ports[0] is the mixed port and ports[1] the controller's; `id` names the provider, whose file
  // path depends on it.
  std::string config(const std::string& url, const std::string& id = "sub-1") {
    return testing::core_config_text(ports[0], ports[1], "secret-1", url, id, subscription.url("/generate_204"));
  }
  Result<void> start(const std::string& text) {
    return start_proxy(services, state, text, static_cast<std::uint16_t>(ports[0]), static_cast<std::uint16_t>(ports[1]), "s");
  }
  // The held core's process id, found by its configuration's path.
  pid_t core_pid() {
    // cmdline holds the arguments joined by NUL bytes, so finding this configuration path and the
    // program at its start picks out this test's core; /proc entries that are not processes read
    // as empty and never match.
    const std::string config_file = (core_folder() / "config.yaml").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string cmdline = read_file(entry.path() / "cmdline");
      if (cmdline.find(config_file) != std::string::npos && cmdline.starts_with((paths.resources / "mihomo").string()))
        return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    // -1 when no process matched.
    return -1;
  }
  // Asks core_status until the core is gone; false when it still runs after `limit`.
  bool ended_within(std::chrono::seconds limit) {
    // Polls every 20 ms; an error from core_status counts as still running.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const auto running = core_status(services, state);
      if (running && !*running) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Should the limit fail, the core must not take the machine's memory: this
  // kills it past 3 GiB of resident memory and says so.
  void guard_memory(pid_t pid) {
    watchdog = std::thread([this, pid] {
      while (watching) {
        // VmRSS is given in kB, so 3LL << 20 kB is 3 GiB; stoll skips the spaces after the colon
        // and stops at " kB". Once the process is gone the file reads empty and the loop only
        // idles until TearDown clears `watching`.
        std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
          if (line.starts_with("VmRSS:") && std::stoll(line.substr(6)) > (3LL << 20)) {
            ::kill(pid, SIGKILL);
            killed_by_watchdog = true;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }

  // Two ports held for this test: the mixed port and the controller's.
  testing::ReservedPorts ports{2};
  std::thread watchdog;
  std::atomic<bool> watching = true;
  std::atomic<bool> killed_by_watchdog = false;
};

TEST_F(RealCoreEnd, AConfigurationTheCoreRefusesEndsItWithItsOwnLastLine) {
  // The provider's file would lie outside the core's folder.
  ASSERT_TRUE(start(config(subscription.url("/sub"), "../../outside")).has_value());
  // The start succeeds and the core refuses its configuration afterwards; status polling notices
  // the end, switches the proxy off and clears the flag.
  ASSERT_TRUE(ended_within(std::chrono::seconds(20)));
  EXPECT_EQ(desktop.mode(), "'none'");
  EXPECT_EQ(saved_flag(), false);
  const auto end = last_core_end(state);
  ASSERT_TRUE(end.has_value() && end->has_value());
  // Exit status 1 and no signal: the core ended by itself.
  EXPECT_EQ((*end)->process, (ProcessEnd{1, ""}));
  EXPECT_TRUE((*end)->last_line.starts_with("time=")) << (*end)->last_line;
  EXPECT_NE((*end)->last_line.find("level=fatal msg=\"Parse config error: parse proxy provider active error: path is not "
                                   "subpath of home directory"),
            std::string::npos)
      << (*end)->last_line;
  EXPECT_FALSE((*end)->out_of_memory);

  // A new start forgets it.
  ASSERT_TRUE(start(config(subscription.url("/sub"))).has_value());
  EXPECT_EQ(last_core_end(state).value(), std::nullopt);
}

TEST_F(RealCoreEnd, AKilledCoreIsReapedAndItsSignalKept) {
  struct Case {
    int signal;
    ProcessEnd end;
    const char* last_words;
  };
  // SIGTERM: the core shuts down by itself.
  for (const auto& each : {Case{SIGKILL, {128 + 9, "SIGKILL"}, ""}, Case{SIGTERM, {0, ""}, "Mihomo shutting down"}}) {
    // SIGKILL is reported as 128 + 9 with the signal's name, and its empty expected text is found
    // in any last line; after SIGTERM the core exits 0 on its own and logs its shutdown.
    SCOPED_TRACE(each.signal);
    write_file(state_file(), state_text(false));
    ASSERT_TRUE(start(config(subscription.url("/sub"))).has_value());
    ASSERT_TRUE(testing::wait_for_controller(ports[1], "secret-1"));
    const pid_t pid = core_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, each.signal), 0);
    ASSERT_TRUE(ended_within(std::chrono::seconds(20)));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "reaped, no zombie left";
    EXPECT_EQ(desktop.mode(), "'none'");
    EXPECT_EQ(saved_flag(), false);
    const auto end = last_core_end(state);
    ASSERT_TRUE(end.has_value() && end->has_value());
    EXPECT_EQ((*end)->process, each.end);
    EXPECT_NE((*end)->last_line.find(each.last_words), std::string::npos) << (*end)->last_line;
    // Stopping after the end clears the record, so the next round starts with nothing recorded.
    ASSERT_TRUE(stop_proxy(services, state).has_value());
    EXPECT_EQ(last_core_end(state).value(), std::nullopt) << "a stop forgets it";
  }
}

// A gzip answer of some 200 KB that unpacks to 64 MiB of nodes: the core
// downloads and parses it itself, and without a limit takes gigabytes.
TEST_F(RealCoreEnd, ASubscriptionThatWouldTakeAllMemoryEndsTheCoreAtItsLimit) {
  const fs::path plain = root.path() / "bomb.yaml";
  {
    std::ofstream out(plain, std::ios::binary);
    const std::string node = "  - {name: a, type: ss, server: x, port: 1, cipher: aes-128-gcm, password: x}\n";
    out << "proxies:\n";
    // Appends node lines until at least 64 MiB are written; such repetitive text compresses to a
    // small download.
    for (std::size_t size = 0; size < (std::size_t{64} << 20); size += node.size()) out << node;
  }
  // gzip -9 replaces bomb.yaml with bomb.yaml.gz.
  ASSERT_TRUE(launcher.run_captured("gzip", {"-9", plain.string()}, std::chrono::seconds(60)).has_value());
  const std::string gzipped = read_file(plain.string() + ".gz");
  // Under 1 MiB on the wire against 64 MiB once unpacked.
  ASSERT_LT(gzipped.size(), std::size_t{1} << 20);
  testing::TestServer bomb;
  bomb.routes.Get("/sub", [&](const httplib::Request&, httplib::Response& res) {
    // A type the server never compresses itself, so the body is sent once gzipped.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzipped, "application/octet-stream");
  });
  bomb.start();

  ASSERT_TRUE(start(config(bomb.url("/sub"))).has_value());
  const pid_t pid = core_pid();
  ASSERT_GT(pid, 0);
  // The watchdog runs for the rest of the test and is stopped in TearDown.
  guard_memory(pid);
  const bool ended = ended_within(std::chrono::seconds(60));
  // On a timeout this prints the held core's last line and its /proc status before the assertion
  // below fails.
  if (auto guard = state.lock(); !ended && guard && guard->output())
    ADD_FAILURE() << "still running; last line: " << guard->output()->last_line() << "\n"
                  << read_file("/proc/" + std::to_string(pid) + "/status");
  ASSERT_TRUE(ended);
  EXPECT_FALSE(killed_by_watchdog) << "the core went past 3 GiB";
  EXPECT_EQ(desktop.mode(), "'none'");
  EXPECT_EQ(saved_flag(), false);
  const auto end = last_core_end(state);
  ASSERT_TRUE(end.has_value() && end->has_value());
  // The out-of-memory flag comes from the core's own output, and the exit is status 2 with no
  // signal, not a kill by the watchdog or anyone else.
  EXPECT_TRUE((*end)->out_of_memory) << (*end)->last_line;
  EXPECT_EQ((*end)->process, (ProcessEnd{2, ""}));
}

// Order matters: resolution prefers the first name over the second in every folder.
const std::vector<std::string> LINUX_CORE_NAMES = {"mihomo", "mihomo-linux-amd64-compatible"};

// A development build's program in its build folder: the source tree's core
// is its fallback.
CoreExecutable development_executable() {
  // A program directly in the build folder with a source tree given, so the fallback is the source
  // tree's core.
  const fs::path build = VEYRA_TEST_BUILD_FOLDER;
  return core_executable_for(build / "veyra", LINUX_CORE_NAMES, SourceTree{build, "/source/backend/resources"});
}

TEST(ResolveCorePath, PrefersTheFirstNameAndThenTheFolderOrder) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;  // relative to the resource folder; empty: the fallback
  };
  // Traced: with the first name in three folders, bundle-resources wins, then resources, then the
  // resource folder itself; the first name anywhere beats the second in bundle-resources; a folder
  // bearing the name counts; an unknown name or nothing at all gives the fallback.
  const Case cases[] = {
      {{"bundle-resources/mihomo", "resources/mihomo", "mihomo"}, "bundle-resources/mihomo"},
      {{"resources/mihomo", "mihomo"}, "resources/mihomo"},
      {{"mihomo", "bundle-resources/mihomo-linux-amd64-compatible"}, "mihomo"},
      {{"resources/mihomo-linux-amd64-compatible", "mihomo-linux-amd64-compatible"}, "resources/mihomo-linux-amd64-compatible"},
      {{"mihomo/"}, "mihomo"},
      {{"bundle-resources/mihomo-veyra"}, ""},
      {{}, ""},
  };
  const CoreExecutable executable = development_executable();
  ASSERT_EQ(executable.development_fallback, fs::path("/source/backend/resources/mihomo"));
  for (const auto& c : cases) {
    TempFolder root;
    TestPaths paths(root.path());
    for (const auto& file : c.present) {
      // A trailing slash in a case makes a folder instead of an empty file.
      if (file.ends_with("/")) {
        fs::create_directories(paths.resources / file);
      } else {
        write_file(paths.resources / file, "");
      }
    }
    const fs::path expected = c.expected.empty() ? executable.development_fallback : paths.resources / c.expected;
    EXPECT_EQ(resolve_core_path(paths, executable), expected) << c.expected;
  }
  // When the resource folder cannot be found, the fallback is used.
  TempFolder root;
  TestPaths failing(root.path());
  failing.resources_fail = true;
  EXPECT_EQ(resolve_core_path(failing, executable), executable.development_fallback);
}

// Only a program in its build folder, of a build that asks for it, may fall
// back to the source tree: an installed or copied one would run the build
// machine's core.
TEST(ResolveCorePath, TheSourceTreeServesOnlyAProgramInItsBuildFolder) {
  const fs::path build = VEYRA_TEST_BUILD_FOLDER;
  const SourceTree tree{build, "/source/backend/resources"};
  const fs::path source_core = "/source/backend/resources/mihomo";
  EXPECT_EQ(core_executable_for(build / "veyra", LINUX_CORE_NAMES, tree).development_fallback, source_core);
  // A path with a "." step still counts as directly in the build folder.
  EXPECT_EQ(core_executable_for(build / "." / "veyra-automation", LINUX_CORE_NAMES, tree).development_fallback, source_core);
  // Outside the build folder, in a subfolder of it, beside it, relative or empty: none of these
  // get a fallback.
  TempFolder elsewhere;
  fs::create_directories(elsewhere / "usr" / "bin");
  for (const fs::path& program :
       {elsewhere / "usr" / "bin" / "veyra", elsewhere / "veyra", build / "install" / "bin" / "veyra",
        build / "installed-program" / "veyra", build.parent_path() / "veyra", fs::path("veyra"), fs::path()})
    EXPECT_EQ(core_executable_for(program, LINUX_CORE_NAMES, tree).development_fallback, fs::path()) << program;
  // A build that does not ask has no fallback, even in its build folder.
  EXPECT_EQ(core_executable_for(build / "veyra", LINUX_CORE_NAMES, std::nullopt).development_fallback, fs::path());

  // The running program (this test, in the build folder) as the platform sees it.
  EXPECT_EQ(platform::linux_core_executable(tree).development_fallback, source_core);
  // Without a source tree, the default, the running test gets no fallback either.
  EXPECT_EQ(platform::linux_core_executable().development_fallback, fs::path());
  EXPECT_EQ(platform::linux_core_executable().names, LINUX_CORE_NAMES);

  // Without the fallback a missing core is named in the resource folder.
  TempFolder root;
  TestPaths paths(root.path());
  const CoreExecutable installed = core_executable_for(elsewhere / "veyra", LINUX_CORE_NAMES, tree);
  // With no fallback and nothing present, the first name in the resource folder is returned so the
  // error can name it.
  EXPECT_EQ(resolve_core_path(paths, installed), paths.resources / "mihomo");
  write_file(paths.resources / "mihomo-linux-amd64-compatible", "");
  EXPECT_EQ(resolve_core_path(paths, installed), paths.resources / "mihomo-linux-amd64-compatible");
  paths.resources_fail = true;
  EXPECT_EQ(resolve_core_path(paths, installed), fs::path()) << "never a bare name, looked up in the working folder";
}

TEST(ResolveCorePath, ALinkToTheCoreCountsAndABrokenOneDoesNot) {
  TempFolder root;
  TestPaths paths(root.path());
  fs::create_directories(paths.resources / "resources");
  // bundle-resources is a link to nothing, so it is skipped and the link in resources/ is found
  // even though bundle-resources comes first.
  fs::create_symlink(root / "nowhere", paths.resources / "bundle-resources");
  fs::create_symlink(VEYRA_STAND_IN_CORE, paths.resources / "resources" / "mihomo");
  EXPECT_EQ(resolve_core_path(paths, development_executable()), paths.resources / "resources" / "mihomo");
}

TEST(MihomoVersion, TheFirstLineOfTheTrimmedOutput) {
  struct Case {
    const char* out;
    const char* err;
    int status;
    std::string expected;
  };
  // Traced: stdout's first non-blank line, trimmed; stdout all blank falls back to stderr; nothing
  // anywhere gives the fixed unknown text; a nonzero exit still yields the line; in "\r\r\n" only
  // the final pair ends the line, so one "\r" stays; invalid bytes become the replacement
  // character.
  const Case cases[] = {
      {"  Mihomo Meta v1.18.1 linux amd64\r\nUse tags: with_gvisor\r\n", "", 0, "Mihomo Meta v1.18.1 linux amd64"},
      {"", "Mihomo Meta v1.18.1\n", 0, "Mihomo Meta v1.18.1"},
      {"\n \t\n", " warning\nsecond\n", 0, "warning"},
      {"", "", 0, "未知"},
      {" \r\n", "\t\n", 0, "未知"},
      {"v1.2.3", "", 3, "v1.2.3"},
      {"line one\r\r\nline two", "", 0, "line one\r"},
      {"v1\xFF\n", "", 0, "v1\xEF\xBF\xBD"},
      {"\xE3\x80\x80v2\xE3\x80\x80\n", "", 0, "v2"},
  };
  for (const auto& c : cases) {
    TempFolder root;
    TestPaths paths(root.path());
    write_file(root / "out", c.out);
    write_file(root / "err", c.err);
    // The script answers only to -v and exits 64 otherwise, so a call with any other argument
    // prints nothing.
    write_file(paths.resources / "mihomo", "#!/bin/sh\n[ \"$1\" = -v ] || exit 64\ncat '" + (root / "out").string() + "'\ncat '" +
                                               (root / "err").string() + "' >&2\nexit " + std::to_string(c.status) + "\n");
    // owner_all makes the script executable for its owner.
    fs::permissions(paths.resources / "mihomo", fs::perms::owner_all);
    platform::LinuxProcessLauncher launcher;
    platform::GsettingsProxySettings proxy(launcher);
    const CoreExecutable executable = platform::linux_core_executable();
    CoreServices services{paths, launcher, proxy, executable};
    const auto version = mihomo_version(services);
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_EQ(*version, c.expected) << ::testing::PrintToString(std::string(c.out));
  }
}

// A core that never ends its `-v` run (a stalled disk, a hostile file in its
// place) is ended at the limit, and the version says why it is missing.
TEST(MihomoVersion, ARunThatNeverEndsIsEndedAtItsLimit) {
  TempFolder root;
  TestPaths paths(root.path());
  // Prints part of a version and then sleeps in the same process, so only the time limit can end
  // the run.
  write_file(paths.resources / "mihomo", "#!/bin/sh\nprintf 'Mihomo Meta'\nexec sleep 60\n");
  fs::permissions(paths.resources / "mihomo", fs::perms::owner_all);
  platform::LinuxProcessLauncher launcher;
  platform::GsettingsProxySettings proxy(launcher);
  const CoreExecutable executable = platform::linux_core_executable();
  CoreServices services{paths, launcher, proxy, executable};
  const auto started = std::chrono::steady_clock::now();
  const auto version = mihomo_version(services);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error(), "mihomo 运行超过 5 秒，已被终止");
  // The run must last at least CORE_VERSION_LIMIT and end within two seconds after it.
  EXPECT_GE(took, CORE_VERSION_LIMIT);
  EXPECT_LT(took, CORE_VERSION_LIMIT + std::chrono::seconds(2));
}

TEST(MihomoVersion, TheStandInCoreAndAMissingCore) {
  TempFolder root;
  TestPaths paths(root.path());
  platform::LinuxProcessLauncher launcher;
  platform::GsettingsProxySettings proxy(launcher);
  const CoreExecutable executable{{"mihomo"}, root / "dev" / "mihomo"};
  CoreServices services{paths, launcher, proxy, executable};
  // Nothing in the resource folder and no fallback file: the launch error is the system's own
  // text.
  EXPECT_EQ(mihomo_version(services).error(), "No such file or directory");
  fs::create_directories(paths.resources);
  fs::create_symlink(VEYRA_STAND_IN_CORE, paths.resources / "mihomo");
  EXPECT_EQ(mihomo_version(services).value_or(""), "Mihomo Meta v1.0.0-stand-in linux amd64 with go1.0 (stand-in for tests)");
}

TEST(MihomoVersion, TheRealCoreFromTheResourceFolder) {
  VEYRA_REQUIRE_REAL_CORE(core);
  TempFolder root;
  TestPaths paths(root.path());
  platform::LinuxProcessLauncher launcher;
  platform::GsettingsProxySettings proxy(launcher);
  const CoreExecutable executable{{"mihomo"}, root / "dev" / "mihomo"};
  CoreServices services{paths, launcher, proxy, executable};
  fs::create_directories(paths.resources);
  fs::copy_file(core, paths.resources / "mihomo");
  EXPECT_EQ(mihomo_version(services).value_or(""), "Mihomo Meta v1.19.2 linux amd64 with go1.26.8 unknown time");
}

// The four commands through the dispatcher, with the stand-in core.
class CoreCommands : public CoreControl {
 protected:
  void SetUp() override {
    CoreControl::SetUp();
    // The handlers reach the test's paths, launcher, proxy, executable and core state only through
    // these pointers, which must be set before any call.
    platform.paths = &paths;
    platform.processes = &launcher;
    platform.proxy_settings = &proxy;
    platform.core_executable = &executable;
    app.core_state = &state;
  }
  Result<std::string> call(const std::string& name, const Json& args) {
    std::optional<Result<std::string>> reply;
    // invoke_handler returns whether the command was found; the reply comes later through the
    // callback.
    EXPECT_TRUE(invoke_handler(app, Invocation{name, args, [&](Result<std::string> r) { reply = std::move(r); }}));
    // The lane's commands answer on the main thread once their work is done.
    if (!shell.drain_until([&] { return reply.has_value(); })) return fail("no reply");
    return *reply;
  }

  testing::FakeShell shell;
  Platform platform;
  ThreadPool tasks{1};
  SerialLane lane;
  Application app{shell, platform, tasks, lane};
};

TEST_F(CoreCommands, AnswerNullBooleansAndTexts) {
  const int controller_port = testing::closed_port();
  const Json start = {{"config", config_text(controller_port)},
                      {"mixedPort", 7890},
                      {"controllerPort", controller_port},
                      {"secret", "secret-1"},
                      {"state", "ignored"}};
  // Replies are JSON text: null for start and stop, booleans for the status, a quoted string for
  // the version; extra keys such as "state" are ignored.
  EXPECT_EQ(call("start_proxy", start).value_or("failed"), "null");
  EXPECT_EQ(call("core_status", Json{{"state", 1}}).value_or("failed"), "true");
  EXPECT_EQ(call("mihomo_version", Json::object()).value_or("failed"),
            "\"Mihomo Meta v1.0.0-stand-in linux amd64 with go1.0 (stand-in for tests)\"");
  EXPECT_EQ(call("stop_proxy", Json::object()).value_or("failed"), "null");
  EXPECT_EQ(call("core_status", Json::object()).value_or("failed"), "false");
}

TEST_F(CoreCommands, HowTheCoreEndedIsAnsweredUntilTheNextStop) {
  EXPECT_EQ(call("last_core_end", Json::object()).value_or("failed"), "null");
  // The stand-in cannot read an empty configuration and ends at once.
  const Json start = {{"config", ""}, {"mixedPort", 7890}, {"controllerPort", 9090}, {"secret", "secret-1"}};
  ASSERT_EQ(call("start_proxy", start).value_or("failed"), "null");
  std::string running = "true";
  for (int i = 0; i < 500 && running == "true"; ++i) {
    running = call("core_status", Json::object()).value_or("failed");
    if (running == "true") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(running, "false");
  // The recorded end as JSON, including the memory limit in MiB the core ran with.
  EXPECT_EQ(
      call("last_core_end", Json::object()).value_or("failed"),
      R"({"exitStatus":2,"signal":"","lastLine":"stand_in_core: cannot read the configuration: mixed-port is missing or not a port",)"
      R"("outOfMemory":false,"memoryLimitMiB":2048})");
  // The stop clears the record, so the next query answers null again.
  EXPECT_EQ(call("stop_proxy", Json::object()).value_or("failed"), "null");
  EXPECT_EQ(call("last_core_end", Json::object()).value_or("failed"), "null");
}

TEST_F(CoreCommands, BadArgumentsAreRejectedBeforeAnyCoreIsTouched) {
  ASSERT_TRUE(start_proxy(services, state, config_text(testing::closed_port()), 7890, 9090, "s").has_value());
  // Range and type errors name the key; a missing config is reported even though mixedPort is also
  // bad, and a missing secret is reported when everything else is present.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"config", "x"}, {"mixedPort", 65536}, {"controllerPort", 1}, {"secret", ""}},
       "invalid args `mixedPort` for command `start_proxy`: invalid value: integer `65536`, expected u16"},
      {Json{{"config", "x"}, {"mixedPort", "7890"}, {"controllerPort", 1}, {"secret", ""}},
       "invalid args `mixedPort` for command `start_proxy`: invalid type: string \"7890\", expected u16"},
      {Json{{"mixedPort", 7890.5}}, "command start_proxy missing required key config"},
      {Json{{"config", "x"}, {"mixedPort", 1}, {"controllerPort", 1}}, "command start_proxy missing required key secret"},
  };
  for (const auto& [args, message] : cases) {
    const auto reply = call("start_proxy", args);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), message);
  }
  EXPECT_EQ(launcher.log, (std::vector<std::string>{"start"})) << "the first core still runs, untouched";
  EXPECT_EQ(call("core_status", Json::object()).value_or("failed"), "true");
}

TEST_F(CoreCommands, AMissingCoreStateIsTheShellsOwnRejection) {
  // Without a core state the three commands that need it are refused by the shell; mihomo_version
  // needs none and still answers.
  app.core_state = nullptr;
  for (const char* name : {"start_proxy", "stop_proxy", "core_status"}) {
    const auto reply = call(name, Json::object());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "state not managed for field `state` on command `" + std::string(name) + "`");
  }
  EXPECT_TRUE(call("mihomo_version", Json::object()).has_value());
}

}  // namespace
}  // namespace veyra
