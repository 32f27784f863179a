#include "windows/reg_proxy_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "fake_platform.hpp"
#include "internet_settings.hpp"
#include "state_file.hpp"
#include "temp_folder.hpp"
#include "windows/own_proxy.hpp"
#include "windows/windows_processes.hpp"
#include "windows_test_support.hpp"

namespace veyra::platform {
namespace {

using testing::proxy_enable;
using testing::proxy_server;
using testing::proxy_values;
using testing::ProxyValues;
using testing::set_proxy_values;
using testing::set_user_proxy;

// What running programs were told, with the registry as it read at that moment.
struct Notice {
  DWORD option;
  std::optional<DWORD> enable;
  std::optional<std::wstring> server;
  bool operator==(const Notice&) const = default;
};

// The real launcher, but the run numbered `broken_run` (from 1) goes wrong:
// `reg` is given a value type it refuses, so that run of the real tool
// fails; or the run is only said to succeed, as a `reg` whose write does not
// hold would; or it writes other data than it was asked to.
class BreakingLauncher final : public ProcessLauncher {
 public:
  enum class Fault { refused, not_run, other_data };
  int broken_run = 0;
  Fault fault = Fault::refused;
  int runs = 0;

  using ProcessLauncher::start_detached;
  Result<std::unique_ptr<ChildProcess>> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                                       const DetachedOptions& options) override {
    return real_.start_detached(program, args, options);
  }
  Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) override {
    auto changed = args;
    if (++runs == broken_run) {
      if (fault == Fault::not_run) return CapturedRun{0, "The operation completed successfully.\r\n", ""};
      if (fault == Fault::refused) changed.at(5) = "REG_NO_SUCH_TYPE";
      if (fault == Fault::other_data) changed.at(7) = changed.at(5) == "REG_DWORD" ? "7" : "other.example:1";
    }
    return real_.run_captured(program, changed, limit);
  }

 private:
  WindowsProcessLauncher real_;
};

struct RegProxySettingsTest : ::testing::Test {
  void SetUp() override {
    // The tests change the current user's proxy settings: only the build's
    // own Wine prefix may be changed.
    if (!testing::running_under_wine()) GTEST_SKIP() << "changes this user's proxy settings: run under Wine only";
    // This run has not switched on yet.
    remember_own_proxy_port(0);
  }
  void TearDown() override {
    if (testing::running_under_wine()) set_proxy_values({0, std::nullopt, std::nullopt});
  }

  testing::TempFolder root;
  testing::FakePaths paths = [this] {
    testing::FakePaths made;
    made.data = root / "com.veyra.desktop";
    return made;
  }();
  BreakingLauncher launcher;
  std::vector<Notice> notices;
  RegProxySettings settings{launcher, paths, [this](DWORD option) { notices.push_back({option, proxy_enable(), proxy_server()}); }};
};

std::wstring own_server(int port) {
  const std::wstring address = L"127.0.0.1:" + std::to_wstring(port);
  return L"http=" + address + L";https=" + address + L";socks=" + address;
}

TEST_F(RegProxySettingsTest, OnOffAndOffAgain) {
  set_proxy_values({0, std::nullopt, std::nullopt});
  const std::wstring server = own_server(7890);
  ASSERT_TRUE(set_system_proxy(settings, true, 7890));
  EXPECT_EQ(proxy_values(), (ProxyValues{1, server, std::nullopt}));
  // Told only once both values were written: 39, then 37.
  EXPECT_EQ(notices, (std::vector<Notice>{{39, 1, server}, {37, 1, server}}));

  // Off puts back what there was: no server at all.
  notices.clear();
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy_values(), (ProxyValues{0, std::nullopt, std::nullopt}));
  EXPECT_EQ(notices, (std::vector<Notice>{{39, 0, std::nullopt}, {37, 0, std::nullopt}}));

  // Off again finds nothing of this program's and writes nothing.
  notices.clear();
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy_values(), (ProxyValues{0, std::nullopt, std::nullopt}));
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(launcher.runs, 4);
}

// Switching on over the user's own proxy, on or off, and then off gives it
// back as it was: the switch, the server and the bypass list. A second
// switch-on while on keeps what the user had before the first.
TEST_F(RegProxySettingsTest, SwitchingOffPutsBackTheUsersOwnProxy) {
  const std::vector<ProxyValues> users = {
      {1, L"corp.example:8080", L"*.corp.example;<local>"},         {0, L"corp.example:8080", L"*.corp.example;<local>"},
      {1, L"http=10.0.0.1:3128;https=10.0.0.1:3128", std::nullopt}, {0, L"", L""},
      {std::nullopt, L"corp.example:8080", std::nullopt},
  };
  for (const auto& before : users) {
    SCOPED_TRACE(::testing::PrintToString(before));
    set_proxy_values(before);
    RegProxySettings fresh{launcher, paths, [](DWORD) {}};
    ASSERT_TRUE(set_system_proxy(fresh, true, 45691));
    EXPECT_EQ(proxy_values(), (ProxyValues{1, own_server(45691), before.bypass}));
    ASSERT_TRUE(set_system_proxy(fresh, true, 45692));
    EXPECT_EQ(proxy_enable(), 1u);
    EXPECT_EQ(proxy_server(), own_server(45692));
    ASSERT_TRUE(set_system_proxy(fresh, false, 0));
    // A switch that was not there reads off.
    EXPECT_EQ(proxy_values(), (ProxyValues{before.enable.value_or(0), before.server, before.bypass}));
  }
}

// A value that another program changes while the switch is on comes back as
// the user had it, once this program's own proxy is switched off; a proxy
// that the user set meanwhile is theirs and stays.
TEST_F(RegProxySettingsTest, WhatTheUserSetMeanwhileStaysAndOwnValuesGoBack) {
  set_proxy_values({1, L"corp.example:8080", L"<local>"});
  ASSERT_TRUE(set_system_proxy(settings, true, 45693));
  set_proxy_values({1, own_server(45693), L"*.changed.example"});
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy_values(), (ProxyValues{1, L"corp.example:8080", L"<local>"}));

  ASSERT_TRUE(set_system_proxy(settings, true, 45693));
  set_proxy_values({1, L"socks=10.0.0.2:1080", L"<local>"});
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy_values(), (ProxyValues{1, L"socks=10.0.0.2:1080", L"<local>"}));
}

// Every write is read back. A switch-on that fails part-way, whether `reg`
// refuses the write or says it succeeded while the value did not take it,
// puts back each value it changed and tells no one; the message names the
// value. A switch-off that fails names its value too.
TEST_F(RegProxySettingsTest, AWriteThatDidNotHoldFailsNamingItAndIsRolledBack) {
  using Fault = BreakingLauncher::Fault;
  const ProxyValues user{0, L"corp.example:8080", L"<local>"};
  const std::wstring server = own_server(45694);
  struct Case {
    bool on;
    int broken_run;
    Fault fault;
    std::string message;  // its start
    ProxyValues left;     // what the failed switch leaves
  };
  const std::vector<Case> cases = {
      {true, 1, Fault::refused, "系统代理设置失败：ProxyEnable：", user},
      {true, 2, Fault::refused, "系统代理设置失败：ProxyServer：", user},
      {true, 1, Fault::not_run, "系统代理设置失败：注册表没有保存 ProxyEnable（写入 1，读回 0）", user},
      {true, 2, Fault::not_run,
       "系统代理设置失败：注册表没有保存 ProxyServer（写入 http=127.0.0.1:45694;https=127.0.0.1:45694;socks=127.0.0.1:45694，"
       "读回 corp.example:8080）",
       user},
      {true, 2, Fault::other_data, "系统代理设置失败：注册表没有保存 ProxyServer（写入 http=127.0.0.1:45694;", user},
      {false, 1, Fault::refused, "系统代理设置失败：ProxyEnable：", {1, server, L"<local>"}},
      {false, 1, Fault::other_data, "系统代理设置失败：注册表没有保存 ProxyEnable（写入 0，读回 7）", {7, server, L"<local>"}},
      // The switch goes off first: the proxy no longer points at the core.
      {false,
       2,
       Fault::not_run,
       "系统代理设置失败：注册表没有保存 ProxyServer（写入 corp.example:8080，读回 "
       "http=127.0.0.1:45694;https=127.0.0.1:45694;socks=127.0.0.1:45694）",
       {0, server, L"<local>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    set_proxy_values(user);
    RegProxySettings fresh{launcher, paths, [this](DWORD option) { notices.push_back({option, proxy_enable(), proxy_server()}); }};
    notices.clear();
    launcher.broken_run = 0;
    if (!c.on) {
      ASSERT_TRUE(set_system_proxy(fresh, true, 45694));
    }
    notices.clear();
    launcher.runs = 0;
    launcher.broken_run = c.broken_run;
    launcher.fault = c.fault;
    const auto result = set_system_proxy(fresh, c.on, c.on ? 45694 : 0);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.message)) << result.error();
    EXPECT_TRUE(notices.empty());
    launcher.broken_run = 0;
    EXPECT_EQ(proxy_values(), c.left);
    // Tried again, the switch-off puts everything back.
    if (!c.on) {
      ASSERT_TRUE(set_system_proxy(fresh, false, 0));
      EXPECT_EQ(proxy_values(), user);
    }
  }
}

TEST_F(RegProxySettingsTest, AFailingRunGivesTheToolsOwnOutput) {
  const std::vector<std::string> args = {
      "add", std::string(INTERNET_SETTINGS_KEY), "/v", "ProxyEnable", "/t", "REG_NO_SUCH_TYPE", "/d", "1", "/f"};
  WindowsProcessLauncher real;
  const auto run = real.run_captured(system_reg_tool(), args, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error();
  ASSERT_NE(run->exit_code, 0);
  const auto result = run_proxy_tool(real, system_reg_tool(), args, std::chrono::seconds(30));
  ASSERT_FALSE(result);
  // Whatever words this system's `reg` uses: its output, untrimmed, out first.
  EXPECT_EQ(result.error(), "系统代理设置失败：" + run->standard_output + run->standard_error);
  EXPECT_GT(result.error().size(), std::string("系统代理设置失败：").size());
  // Read in the code page it was written in: no replacement characters, in
  // the Chinese locale's words as in the English ones.
  EXPECT_EQ(result.error().find("\xEF\xBF\xBD"), std::string::npos) << result.error();
  if (testing::chinese_locale_asked()) {
    ASSERT_EQ(GetOEMCP(), 936u) << "zh_CN.UTF-8 is not a locale of this machine (locale-gen)";
    // Some Chinese character (U+4E00 to U+9FFF: E4 to E9 in UTF-8) came through.
    const bool chinese =
        std::any_of(result.error().begin() + std::string("系统代理设置失败：").size(), result.error().end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0xE4 && static_cast<unsigned char>(c) <= 0xE9; });
    EXPECT_TRUE(chinese) << result.error();
  }
}

TEST(RegProxySettings, AToolThatCannotStartGivesTheSystemsText) {
  WindowsProcessLauncher real;
  const auto result = run_proxy_tool(real, "Z:\\no\\such\\reg.exe", {"add"}, std::chrono::seconds(30));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().starts_with("系统代理设置失败：")) << result.error();
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
}

}  // namespace
}  // namespace veyra::platform

namespace veyra::platform {
namespace {

// Switching off clears the switch only where the server is this program's:
// the port its switch wrote in this run or the mixed port the state file
// names, on 127.0.0.1, in whichever form the value holds it.
TEST_F(RegProxySettingsTest, ASwitchOffLeavesAProxyThatIsNotTheProgramsOwn) {
  PersistedState saved;
  saved.settings.mixed_port = 45678;
  ASSERT_TRUE(save_state(paths, saved));
  // One entry of someone else's makes the whole value theirs.
  for (const std::wstring server : {L"proxy.example:8080", L"http=10.0.0.1:3128;https=10.0.0.1:3128", L"127.0.0.1:45679",
                                    L"10.0.0.1:45678", L"http=127.0.0.1:456789", L"127.0.0.1:45678x", L"",
                                    L"http=10.0.0.1:3128;socks=127.0.0.1:45678", L"http=127.0.0.1:45678;https=127.0.0.1:45679"}) {
    SCOPED_TRACE(testing::narrow(server));
    set_user_proxy(1, server);
    launcher.runs = 0;
    ASSERT_TRUE(set_system_proxy(settings, false, 0));
    EXPECT_EQ(proxy_enable(), 1u);
    EXPECT_EQ(launcher.runs, 0);
  }
  for (const std::wstring server :
       {L"127.0.0.1:45678", L"http://127.0.0.1:45678", L"http=127.0.0.1:45678;https=127.0.0.1:45678;socks=127.0.0.1:45678",
        L"socks=127.0.0.1:45678"}) {
    SCOPED_TRACE(testing::narrow(server));
    set_user_proxy(1, server);
    ASSERT_TRUE(set_system_proxy(settings, false, 0));
    EXPECT_EQ(proxy_enable(), 0u);
    EXPECT_EQ(proxy_server(), server);
  }

  // A run that crashed after switching on at a port it never saved: the
  // flag says on, and the program's form at one port is that run's.
  saved.settings.system_proxy_enabled = true;
  ASSERT_TRUE(save_state(paths, saved));
  const std::wstring left_on = L"http=127.0.0.1:45690;https=127.0.0.1:45690;socks=127.0.0.1:45690";
  set_user_proxy(1, left_on);
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy_enable(), 0u);
  set_user_proxy(1, L"proxy.example:8080");
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy_enable(), 1u);
  set_user_proxy(0, L"");
}

// `reg` is the system's: one placed beside the program or in the current
// folder never runs in its place.
TEST_F(RegProxySettingsTest, OnlyTheSystemsRegRuns) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(system_reg_tool(), std::filesystem::path(std::wstring(system, length)) / L"reg.exe");

  wchar_t program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  const std::filesystem::path program_folder = std::filesystem::path(program).parent_path();
  const testing::TempFolder current;
  wchar_t previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  std::vector<std::filesystem::path> fakes;
  for (const auto& folder : {program_folder, current.path()}) {
    fakes.push_back(folder / "reg.exe");
    std::filesystem::copy_file(testing::test_child(), fakes.back(), std::filesystem::copy_options::overwrite_existing);
  }
  set_proxy_values({0, L"corp.example:8080", std::nullopt});
  ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
  const auto on = set_system_proxy(settings, true, 45680);
  const auto on_server = proxy_server();
  const auto off = set_system_proxy(settings, false, 0);
  SetCurrentDirectoryW(previous);
  for (const auto& fake : fakes) {
    // The stand-in leaves its mark beside itself when it runs as reg.exe.
    EXPECT_FALSE(std::filesystem::exists(fake.parent_path() / "fake-reg-ran")) << fake.string();
    std::filesystem::remove(fake.parent_path() / "fake-reg-ran");
    std::filesystem::remove(fake);
  }
  ASSERT_TRUE(on) << on.error();
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(on_server, own_server(45680));
  EXPECT_EQ(proxy_values(), (ProxyValues{0, L"corp.example:8080", std::nullopt}));
}

}  // namespace
}  // namespace veyra::platform
