// Core control of the Windows build with the real Windows core: started
// hidden in the job, polled, stopped, and the per-user proxy switched with it.
#include "core_process.hpp"

#include "controller_relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "fake_platform.hpp"
#include "internet_settings.hpp"
#include "real_core.hpp"
#include "records.hpp"
#include "source_tree.hpp"
#include "stand_in_core_fixture.hpp"
#include "state_file.hpp"
#include "temp_folder.hpp"
#include "windows/windows_platform.hpp"
#include "windows/windows_text.hpp"
#include "windows_test_server.hpp"
#include "windows_test_support.hpp"

namespace veyra {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

DWORD proxy_enable() {
  DWORD value = 99;
  DWORD size = sizeof value;
  RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

std::wstring proxy_server() {
  wchar_t value[512] = {};
  DWORD size = sizeof value;
  RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyServer", RRF_RT_REG_SZ, nullptr, value, &size);
  return value;
}

// A port that was free a moment ago, for the core to bind. The core binds
// its ports itself, so the test cannot hold them. The search starts at a
// random port below the system's ephemeral ones (32768 and up on Linux):
// from a fixed start, two suites running at once on one machine (another
// checkout's Windows tests, the window tests, which prefer 27890 and 29090)
// searched the same ports and raced for the first free one.
// Never one of `besides`, which the test has given to a core already.
std::uint16_t free_port(const std::vector<std::uint16_t>& besides = {}) {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> start(10000, 16900);
  platform::WindowsPortProbe probe;
  for (;;) {
    const auto found = find_available_port(probe, static_cast<std::uint16_t>(start(random)));
    if (!found) return 0;
    if (std::find(besides.begin(), besides.end(), *found) == besides.end()) return *found;
  }
}

// How the held core stands, without changing anything: running, ended with
// its exit code, or none held.
std::string held_core(CoreState& state) {
  auto guard = state.lock();
  if (!guard) return "state: " + guard.error();
  auto& child = guard->child();
  if (!child) return "no core held";
  const auto ended = child->has_ended();
  if (!ended) return "poll failed: " + ended.error();
  if (!*ended) return "running";
  const auto code = child->wait();
  return code ? "ended with exit code " + std::to_string(*code) : "ended, exit code unknown: " + code.error();
}

// Waits for the controller as the page does, keeping a line each second of
// how the core stood then, so that a wait that fails can be read.
struct ControllerWait {
  bool answered = false;
  std::string trace;
};

ControllerWait wait_for_controller(CoreState& state, int port, const std::string& secret,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto elapsed = [&] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) + " ms";
  };
  ControllerWait wait;
  auto next_note = start;
  while (Clock::now() - start < limit) {
    if (testing::get_status(port, "/version", secret) == 200) {
      wait.answered = true;
      wait.trace += "controller " + std::to_string(port) + " answered after " + elapsed() + "\n";
      return wait;
    }
    if (Clock::now() >= next_note) {
      platform::WindowsPortProbe probe;
      wait.trace += elapsed() + ": " + held_core(state) + ", port " + std::to_string(port) +
                    (probe.can_listen(static_cast<std::uint16_t>(port)) ? " free" : " taken") + "\n";
      next_note += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  wait.trace += "controller " + std::to_string(port) + " still silent after " + elapsed() + ": " + held_core(state) + "\n";
  return wait;
}

class WindowsCoreControl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::running_under_wine()) GTEST_SKIP() << "changes this user's proxy settings: run under Wine only";
    VEYRA_REQUIRE_REAL_CORE(core);
    paths.data = root / "data" / "com.veyra.desktop";
    fs::create_directories(paths.data / "resources");
    fs::copy_file(core, paths.data / "resources" / "mihomo.exe");
    subscription.routes["/sub"] = [](const testing::HttpRequest&) {
      return testing::HttpAnswer{
          200, "text/yaml", "proxies:\n  - name: one\n    type: http\n    server: 127.0.0.1\n    port: 1\n", {}};
    };
    subscription.routes["/generate_204"] = [](const testing::HttpRequest&) {
      return testing::HttpAnswer{204, "text/plain", "", {}};
    };
    subscription.start();
    PersistedState saved;
    saved.settings.controller_secret = "secret-1";
    ASSERT_TRUE(save_state(paths, saved));
  }
  void TearDown() override {
    (void)stop_core(state);
    if (testing::running_under_wine()) (void)set_system_proxy(proxy, false, 0);
  }

  std::string config_text(int mixed_port, int controller_port) {
    return testing::core_config_text(mixed_port, controller_port, "secret-1", subscription.url("/sub"), "sub-1",
                                     subscription.url("/generate_204"));
  }
  std::optional<bool> saved_flag() {
    const auto saved = read_persisted_state(testing::read_file(paths.data / "state.json"));
    if (!saved) return std::nullopt;
    return saved->settings.system_proxy_enabled;
  }

  testing::TempFolder root;
  testing::FakePaths paths;
  platform::WindowsProcessLauncher launcher;
  platform::RegProxySettings proxy{launcher, paths};
  // This test program lies in the build folder, as a development build's.
  CoreExecutable executable = platform::windows_core_executable(platform::built_in_source_tree());
  CoreServices services{paths, launcher, proxy, executable};
  CoreState state;
  testing::LoopbackServer subscription;
};

TEST_F(WindowsCoreControl, StartRunsTheRealCoreAndStopEndsIt) {
  const std::uint16_t mixed = free_port();
  const std::uint16_t controller = free_port({mixed});
  const std::string config = config_text(mixed, controller);
  const auto started = start_proxy(services, state, config, mixed, controller, "secret-1");
  ASSERT_TRUE(started) << started.error();

  EXPECT_EQ(testing::read_file(paths.data / "mihomo" / "config.yaml"), config);
  const auto waited = wait_for_controller(state, controller, "secret-1");
  std::cout << waited.trace;
  EXPECT_TRUE(waited.answered) << waited.trace;
  EXPECT_EQ(core_status(services, state), Result<bool>(true));
  const std::wstring address = L"127.0.0.1:" + std::to_wstring(mixed);
  EXPECT_EQ(proxy_enable(), 1u);
  EXPECT_EQ(proxy_server(), L"http=" + address + L";https=" + address + L";socks=" + address);
  EXPECT_EQ(saved_flag(), true);

  ASSERT_TRUE(stop_proxy(services, state));
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(saved_flag(), false);
  EXPECT_EQ(core_status(services, state), Result<bool>(false));
  // The core is gone: its controller's port can be taken again.
  platform::WindowsPortProbe probe;
  EXPECT_TRUE(probe.can_listen(controller));
}

// The user's own proxy, on or off, comes back when the core stops, and when
// a core that ended by itself is noticed.
TEST_F(WindowsCoreControl, StoppingPutsBackTheUsersOwnProxy) {
  const testing::ProxyValues user{0, L"corp.example:8080", L"*.corp.example;<local>"};
  for (const bool ends_by_itself : {false, true}) {
    SCOPED_TRACE(ends_by_itself ? "the core ended by itself" : "stop_proxy");
    testing::set_proxy_values(user);
    const std::uint16_t mixed = free_port();
    const std::uint16_t controller = free_port({mixed});
    ASSERT_TRUE(start_proxy(services, state, config_text(mixed, controller), mixed, controller, "secret-1"));
    EXPECT_EQ(testing::proxy_values(), (testing::ProxyValues{1, proxy_server(), user.bypass}));
    EXPECT_TRUE(proxy_server().find(L"127.0.0.1:" + std::to_wstring(mixed)) != std::wstring::npos)
        << testing::narrow(proxy_server());
    if (ends_by_itself) {
      {
        auto guard = state.lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(guard->child()->terminate());
        ASSERT_TRUE(guard->child()->wait());
      }
      EXPECT_EQ(core_status(services, state), Result<bool>(false));
    } else {
      ASSERT_TRUE(stop_proxy(services, state));
    }
    EXPECT_EQ(testing::proxy_values(), user);
    EXPECT_EQ(saved_flag(), false);
  }
}

TEST_F(WindowsCoreControl, ASecondStartStopsTheEarlierCoreFirst) {
  const std::uint16_t mixed = free_port();
  const std::uint16_t first = free_port({mixed});
  ASSERT_TRUE(start_proxy(services, state, config_text(mixed, first), mixed, first, "secret-1"));
  const auto first_wait = wait_for_controller(state, first, "secret-1");
  std::cout << first_wait.trace;
  ASSERT_TRUE(first_wait.answered) << first_wait.trace;
  const std::uint16_t second = free_port({mixed, first});
  ASSERT_TRUE(start_proxy(services, state, config_text(mixed, second), mixed, second, "secret-1"));
  const auto second_wait = wait_for_controller(state, second, "secret-1");
  std::cout << second_wait.trace;
  EXPECT_TRUE(second_wait.answered) << second_wait.trace;
  platform::WindowsPortProbe probe;
  EXPECT_TRUE(probe.can_listen(first)) << "the first core still runs";
  ASSERT_TRUE(stop_proxy(services, state));
}

TEST_F(WindowsCoreControl, TheRelayReachesTheRealCoresController) {
  const std::uint16_t mixed = free_port();
  const std::uint16_t controller = free_port({mixed});
  ASSERT_TRUE(start_proxy(services, state, config_text(mixed, controller), mixed, controller, "secret-1"));
  const auto waited = wait_for_controller(state, controller, "secret-1");
  std::cout << waited.trace;
  ASSERT_TRUE(waited.answered) << waited.trace;

  // The relay answers the controller's JSON as compact text.
  const auto parsed = [](const Result<WrittenJson>& answer) { return Json::parse(answer->text); };
  const auto version = mihomo_request({"get", "version", std::nullopt, controller, "secret-1"});
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(parsed(version).value("version", ""), "v1.19.2");

  // The provider's node is in the group once the core has fetched it.
  for (int i = 0; i < 100; ++i) {
    const auto listed = mihomo_request({"GET", "/proxies/VEYRA", std::nullopt, controller, "secret-1"});
    if (listed && listed->text.find("\"one\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The page's node choice: PUT to the group, its blank 204 answer as {}.
  const auto chosen = mihomo_request({"PUT", "/proxies/VEYRA", Json{{"name", "one"}}, controller, "secret-1"});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->text, "{}");
  const auto group = mihomo_request({"GET", "/proxies/VEYRA", std::nullopt, controller, "secret-1"});
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ(parsed(group).value("type", ""), "Selector");
  EXPECT_EQ(parsed(group).value("now", ""), "one");
  // The core's own refusal, with its status text.
  const auto unknown = mihomo_request({"PUT", "/proxies/VEYRA", Json{{"name", "nobody"}}, controller, "secret-1"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("mihomo API 返回 400 Bad Request")) << unknown.error();

  // A wrong secret is the controller's refusal, passed on as a message.
  const auto refused = mihomo_request({"GET", "/version", std::nullopt, controller, "wrong"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("401"), std::string::npos) << refused.error();
  ASSERT_TRUE(stop_proxy(services, state));
}

TEST_F(WindowsCoreControl, TheVersionOfTheRealCore) {
  EXPECT_EQ(mihomo_version(services).value_or(""), "Mihomo Meta v1.19.2 windows amd64 with go1.20.14 unknown time");
}

TEST_F(WindowsCoreControl, AMissingCoreFailsAndSwitchesNothingOn) {
  fs::remove(paths.data / "resources" / "mihomo.exe");
  // Without a core in the resource folder the source tree's is the one left
  // to a build that asks for it (test-windows.sh does); else the message
  // names the resource folder.
  fs::path missing_core = executable.development_fallback;
  if (missing_core.empty()) {
    missing_core = paths.data / "resources" / "mihomo.exe";
  } else {
    ASSERT_TRUE(missing_core.is_absolute()) << missing_core.string();
    EXPECT_TRUE(missing_core.string().ends_with("\\backend\\resources\\mihomo.exe")) << missing_core.string();
  }
  if (fs::exists(missing_core)) GTEST_SKIP() << "a core lies in the source tree's resources: " << missing_core.string();

  const auto started = start_proxy(services, state, config_text(1, 2), 1, 2, "secret-1");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "未找到内置 mihomo：" + missing_core.string());
  EXPECT_EQ(proxy_enable() == 1u, false);
  EXPECT_EQ(saved_flag(), false);

  // The version run names what the system says of the missing file.
  const auto version = mihomo_version(services);
  ASSERT_FALSE(version);
  const DWORD missing = fs::exists(missing_core.parent_path()) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  EXPECT_EQ(version.error(), platform::system_message(missing));
}

}  // namespace
}  // namespace veyra
