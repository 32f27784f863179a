#include "system_proxy.hpp"

#include <gtest/gtest.h>

#include "desktop_proxy_settings.hpp"
#include "linux/gsettings_proxy_settings.hpp"
#include "linux/linux_processes.hpp"

namespace veyra {
namespace {

// Records each write and the notification; the write named in `fail_at`
// fails.
class RecordingSettings final : public ProxySettings {
 public:
  std::vector<std::string> calls;
  std::string fail_at;

  Result<void> write_enabled(bool enabled) override { return record(enabled ? "enabled 1" : "enabled 0"); }
  Result<void> write_server(std::string_view host, std::uint16_t port) override {
    return record("server " + std::string(host) + ":" + std::to_string(port));
  }
  void notify_changed() override { calls.emplace_back("notify"); }

 private:
  Result<void> record(std::string call) {
    calls.push_back(call);
    if (call == fail_at) return fail("系统代理设置失败：" + call + "\n");
    return {};
  }
};

TEST(SetSystemProxy, WritesInOrderAndNotifiesOnlyAfterEveryWriteSucceeded) {
  struct Case {
    bool enabled;
    std::uint16_t port;
    std::string fail_at;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, 7890, "", {"enabled 1", "server 127.0.0.1:7890", "notify"}},
      {true, 0, "", {"enabled 1", "server 127.0.0.1:0", "notify"}},
      {true, 65535, "", {"enabled 1", "server 127.0.0.1:65535", "notify"}},
      {false, 0, "", {"enabled 0", "notify"}},
      {false, 7890, "", {"enabled 0", "notify"}},
      {true, 7890, "enabled 1", {"enabled 1"}},
      {true, 7890, "server 127.0.0.1:7890", {"enabled 1", "server 127.0.0.1:7890"}},
      {false, 0, "enabled 0", {"enabled 0"}},
  };
  for (const auto& c : cases) {
    RecordingSettings settings;
    settings.fail_at = c.fail_at;
    const auto result = set_system_proxy(settings, c.enabled, c.port);
    EXPECT_EQ(settings.calls, c.calls);
    EXPECT_EQ(result.has_value(), c.fail_at.empty());
    if (!c.fail_at.empty()) {
      EXPECT_EQ(result.error(), "系统代理设置失败：" + c.fail_at + "\n");
    }
  }
}

TEST(RunProxyTool, ANonZeroExitReportsStandardOutputThenStandardErrorUntrimmed) {
  platform::LinuxProcessLauncher launcher;
  struct Case {
    const char* script;
    std::optional<std::string> message;  // none: success
  };
  const Case cases[] = {
      {"printf 'chatty\\n'; exit 0", std::nullopt},
      {"printf 'Access denied.\\n' >&2; exit 1", "系统代理设置失败：Access denied.\n"},
      {"printf ' out '; printf ' err \\n' >&2; exit 2", "系统代理设置失败： out  err \n"},
      {"printf 'bad\\377' >&2; exit 1", "系统代理设置失败：bad\xEF\xBF\xBD"},
      {"exit 5", "系统代理设置失败："},
      {"kill -9 $$", "系统代理设置失败："},
  };
  for (const auto& c : cases) {
    const auto result = run_proxy_tool(launcher, "/bin/sh", {"-c", c.script});
    ASSERT_EQ(result.has_value(), !c.message) << c.script;
    if (c.message) {
      EXPECT_EQ(result.error(), *c.message) << c.script;
    }
  }
  const auto missing = run_proxy_tool(launcher, "/nonexistent/gsettings", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

class GsettingsProxy : public ::testing::Test {
 protected:
  void SetUp() override { testing::DesktopProxySettings::expect_tool_present(); }

  testing::DesktopProxySettings desktop;
  platform::LinuxProcessLauncher launcher;
  platform::GsettingsProxySettings settings{launcher};
};

TEST_F(GsettingsProxy, SwitchingOnPointsEveryProtocolAtTheLocalPort) {
  ASSERT_TRUE(set_system_proxy(settings, true, 7890).has_value());
  EXPECT_EQ(desktop.mode(), "'manual'");
  for (const char* protocol : {"http", "https", "socks"}) {
    EXPECT_EQ(desktop.host(protocol), "'127.0.0.1'") << protocol;
    EXPECT_EQ(desktop.port(protocol), "7890") << protocol;
  }
}

TEST_F(GsettingsProxy, PortsAreWrittenUnchecked) {
  for (const std::uint16_t port : {std::uint16_t{0}, std::uint16_t{65535}}) {
    ASSERT_TRUE(set_system_proxy(settings, true, port).has_value());
    EXPECT_EQ(desktop.port("socks"), std::to_string(port));
  }
}

TEST_F(GsettingsProxy, SwitchingOffWritesOnlyTheModeEvenTwice) {
  ASSERT_TRUE(set_system_proxy(settings, true, 7891).has_value());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(set_system_proxy(settings, false, 0).has_value());
    EXPECT_EQ(desktop.mode(), "'none'");
    EXPECT_EQ(desktop.host("https"), "'127.0.0.1'");
    EXPECT_EQ(desktop.port("https"), "7891");
  }
}

TEST_F(GsettingsProxy, SwitchingOffAfterAnotherProgramEnabledAProxy) {
  ASSERT_TRUE(launcher.run_captured("gsettings", {"set", "org.gnome.system.proxy", "mode", "auto"}).has_value());
  ASSERT_EQ(desktop.mode(), "'auto'");
  ASSERT_TRUE(set_system_proxy(settings, false, 0).has_value());
  EXPECT_EQ(desktop.mode(), "'none'");
}

TEST_F(GsettingsProxy, AWriteTheDesktopDoesNotKeepFailsTheSwitchNamingTheKey) {
  for (const auto how : testing::DesktopProxySettings::ALL_LOST_WRITES) {
    testing::DesktopProxySettings lossy;
    lossy.lose_writes(how);
    const auto result = set_system_proxy(settings, true, 7890);
    ASSERT_FALSE(result.has_value()) << testing::DesktopProxySettings::name_of(how);
    EXPECT_EQ(result.error(), "系统代理设置失败：桌面设置没有保存 org.gnome.system.proxy mode（写入 'manual'，读回 'none'）")
        << testing::DesktopProxySettings::name_of(how);
  }
}

TEST_F(GsettingsProxy, SwitchingOffKeepsTheUsersAutomaticConfiguration) {
  struct Case {
    const char* autoconfig_url;
    const char* mode_before;
    const char* mode_after_off;
  };
  const Case cases[] = {
      {"'http://wpad.example/proxy.pac'", "auto", "'auto'"},
      {"'http://wpad.example/proxy.pac'", "none", "'auto'"},
      {"''", "auto", "'none'"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(
        launcher.run_captured("gsettings", {"set", "org.gnome.system.proxy", "autoconfig-url", c.autoconfig_url}).has_value());
    ASSERT_TRUE(launcher.run_captured("gsettings", {"set", "org.gnome.system.proxy", "mode", c.mode_before}).has_value());
    ASSERT_TRUE(set_system_proxy(settings, true, 7890).has_value()) << c.autoconfig_url;
    EXPECT_EQ(desktop.mode(), "'manual'") << c.autoconfig_url;
    ASSERT_TRUE(set_system_proxy(settings, false, 0).has_value()) << c.autoconfig_url;
    EXPECT_EQ(desktop.mode(), c.mode_after_off) << c.autoconfig_url;
    EXPECT_EQ(desktop.get("org.gnome.system.proxy", "autoconfig-url"), c.autoconfig_url) << "never written";
  }
}

TEST_F(GsettingsProxy, AFailingToolGivesItsOwnWords) {
  desktop.hide_schemas();
  const auto result = set_system_proxy(settings, true, 7890);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("系统代理设置失败：")) << result.error();
  EXPECT_NE(result.error().find("schema"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace veyra
