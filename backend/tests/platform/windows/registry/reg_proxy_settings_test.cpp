#include "windows/reg_proxy_settings.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "http_client.hpp"
#include "windows/windows_processes.hpp"
#include "windows_test_server.hpp"
#include "windows_test_support.hpp"

namespace veyra::platform {
namespace {

constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<DWORD> proxy_enable() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

std::optional<std::wstring> proxy_server() {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyServer", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyServer", RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// What running programs were told, with the registry as it read at that moment.
struct Notice {
  DWORD option;
  std::optional<DWORD> enable;
  std::optional<std::wstring> server;
  bool operator==(const Notice&) const = default;
};

// The real launcher, but the run numbered `broken_run` (from 1) is given a
// value type that `reg` refuses, so that run of the real tool fails.
class BreakingLauncher final : public ProcessLauncher {
 public:
  int broken_run = 0;
  int runs = 0;

  Result<std::unique_ptr<ChildProcess>> start_detached(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) override {
    return real_.start_detached(program, args);
  }
  Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    auto changed = args;
    if (++runs == broken_run) changed.at(5) = "REG_NO_SUCH_TYPE";
    return real_.run_captured(program, changed);
  }

 private:
  WindowsProcessLauncher real_;
};

struct RegProxySettingsTest : ::testing::Test {
  void SetUp() override {
    // The tests change the current user's proxy settings: only the build's
    // own Wine prefix may be changed.
    if (!testing::running_under_wine()) GTEST_SKIP() << "changes this user's proxy settings: run under Wine only";
  }

  BreakingLauncher launcher;
  std::vector<Notice> notices;
  RegProxySettings settings{launcher, [this](DWORD option) { notices.push_back({option, proxy_enable(), proxy_server()}); }};
};

TEST_F(RegProxySettingsTest, OnOffAndOffAgain) {
  const std::wstring server = L"http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7890";
  ASSERT_TRUE(set_system_proxy(settings, true, 7890));
  EXPECT_EQ(proxy_enable(), 1u);
  EXPECT_EQ(proxy_server(), server);
  // Told only once both values were written: 39, then 37.
  EXPECT_EQ(notices, (std::vector<Notice>{{39, 1, server}, {37, 1, server}}));

  notices.clear();
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), server);  // the server stays as it was
  EXPECT_EQ(notices, (std::vector<Notice>{{39, 0, server}, {37, 0, server}}));

  notices.clear();
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), server);
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(launcher.runs, 4);  // off writes only the switch
}

TEST_F(RegProxySettingsTest, AFailedWriteEndsTheSwitchUntold) {
  ASSERT_TRUE(set_system_proxy(settings, true, 1111));
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  notices.clear();
  launcher.runs = 0;

  // The server write fails: the switch already reads on and is not reset.
  launcher.broken_run = 2;
  const auto second = set_system_proxy(settings, true, 2222);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("系统代理设置失败：")) << second.error();
  EXPECT_EQ(proxy_enable(), 1u);
  EXPECT_EQ(proxy_server(), L"http=127.0.0.1:1111;https=127.0.0.1:1111;socks=127.0.0.1:1111");
  EXPECT_TRUE(notices.empty());

  // The switch's own write fails: nothing else is run.
  launcher.runs = 0;
  launcher.broken_run = 1;
  ASSERT_FALSE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(launcher.runs, 1);
  EXPECT_EQ(proxy_enable(), 1u);
  EXPECT_TRUE(notices.empty());
  launcher.broken_run = 0;
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
}

TEST_F(RegProxySettingsTest, AFailingRunGivesTheToolsOwnOutput) {
  const std::vector<std::string> args = {
      "add", std::string(INTERNET_SETTINGS_KEY), "/v", "ProxyEnable", "/t", "REG_NO_SUCH_TYPE", "/d", "1", "/f"};
  WindowsProcessLauncher real;
  const auto run = real.run_captured("reg", args);
  ASSERT_TRUE(run) << run.error();
  ASSERT_NE(run->exit_code, 0);
  const auto result = run_proxy_tool(real, "reg", args);
  ASSERT_FALSE(result);
  // Whatever words this system's `reg` uses: its output, untrimmed, out first.
  EXPECT_EQ(result.error(), "系统代理设置失败：" + run->standard_output + run->standard_error);
  EXPECT_GT(result.error().size(), std::string("系统代理设置失败：").size());
}

TEST(RegProxySettings, AToolThatCannotStartGivesTheSystemsText) {
  WindowsProcessLauncher real;
  const auto result = run_proxy_tool(real, "Z:\\no\\such\\reg.exe", {"add"});
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().starts_with("系统代理设置失败：")) << result.error();
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
}

}  // namespace
}  // namespace veyra::platform

namespace veyra::platform {
namespace {

// The per-user proxy that the program switches on points at the core; the
// program's own requests must never go through it.
TEST_F(RegProxySettingsTest, TheProgramsOwnRequestsIgnoreTheProxyItSwitchesOn) {
  testing::LoopbackServer user_proxy;
  user_proxy.start();
  testing::LoopbackServer server;
  server.routes["/direct"] = [](const testing::HttpRequest&) { return testing::HttpAnswer{200, "text/plain", "direct", {}}; };
  server.start();
  ASSERT_TRUE(set_system_proxy(settings, true, static_cast<std::uint16_t>(user_proxy.port())));
  HttpRequest request;
  request.url = server.url("/direct");
  const auto answer = send_http_request(request);
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "direct");
  EXPECT_TRUE(user_proxy.requests().empty());
}

}  // namespace
}  // namespace veyra::platform
