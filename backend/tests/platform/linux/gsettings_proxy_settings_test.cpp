// The GSettings layer of the system proxy switch against the desktop's own
// settings (a key file, and dconf where the test has a session bus), through
// the real `gsettings` tool or a stand-in for it that stalls or fails.
#include "linux/gsettings_proxy_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_proxy_settings.hpp"
#include "linux/linux_processes.hpp"
#include "linux/system_programs.hpp"
#include "system_proxy.hpp"
#include "temp_folder.hpp"

namespace veyra {
namespace {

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

// The servers a switch-on wrote go back too, so nothing of this program's
// stays in the settings; a second switch-off finds nothing of it to undo.
TEST_F(GsettingsProxy, SwitchingOffPutsTheServersBackEvenTwice) {
  ASSERT_TRUE(set_system_proxy(settings, true, 7891).has_value());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(set_system_proxy(settings, false, 0).has_value());
    EXPECT_EQ(desktop.mode(), "'none'");
    EXPECT_EQ(desktop.host("https"), "''");
    EXPECT_EQ(desktop.port("https"), "0");
  }
}

// The user's own settings, as the desktop keeps them.
struct UserProxy {
  const char* name;
  const char* mode;
  const char* autoconfig_url;
  const char* host;  // of every protocol
  const char* port;
};

void set_user_proxy(platform::LinuxProcessLauncher& launcher, const UserProxy& proxy) {
  const auto set = [&](const std::string& schema, const char* key, const char* value) {
    const auto run = launcher.run_captured("gsettings", {"set", schema, key, value}, std::chrono::seconds(30));
    ASSERT_TRUE(run.has_value() && run->exit_code == 0) << schema << " " << key;
  };
  for (const char* protocol : {"http", "https", "socks"}) {
    set(std::string("org.gnome.system.proxy.") + protocol, "host", proxy.host);
    set(std::string("org.gnome.system.proxy.") + protocol, "port", proxy.port);
  }
  set("org.gnome.system.proxy", "autoconfig-url", proxy.autoconfig_url);
  set("org.gnome.system.proxy", "mode", proxy.mode);
}

const UserProxy USER_PROXIES[] = {
    {"nothing", "none", "", "", "0"},
    {"a turned-off configuration script", "none", "http://wpad.example/proxy.pac", "", "0"},
    {"a company proxy kept for later", "none", "", "proxy.corp.example", "3128"},
    {"a configuration script", "auto", "http://wpad.example/proxy.pac", "", "0"},
    {"an empty automatic configuration", "auto", "", "", "0"},
    {"a configuration script beside a company proxy", "auto", "http://wpad.example/proxy.pac", "proxy.corp.example", "8080"},
    {"a proxy of another host", "manual", "", "proxy.corp.example", "3128"},
    {"a local proxy at another port", "manual", "", "127.0.0.1", "8080"},
};

// A switch-off (the tray's "退出") in a run that never switched on leaves
// every setting of the user's as it is.
TEST_F(GsettingsProxy, SwitchingOffLeavesSettingsThatAreNotTheProgramsAlone) {
  for (const auto& user : USER_PROXIES) {
    set_user_proxy(launcher, user);
    // The saved state records the proxy as off, as it does after any start.
    platform::GsettingsProxySettings fresh{launcher, [] { return false; }};
    const std::string mode = desktop.mode();
    const std::string host = desktop.host("http");
    ASSERT_TRUE(set_system_proxy(fresh, false, 0).has_value()) << user.name;
    EXPECT_EQ(desktop.mode(), mode) << user.name;
    EXPECT_EQ(desktop.host("http"), host) << user.name;
  }
}

// After a switch-on, the switch-off puts back what the user had before it.
TEST_F(GsettingsProxy, SwitchingOffPutsBackWhatTheSettingsHeldBeforeTheSwitchOn) {
  for (const auto& user : USER_PROXIES) {
    set_user_proxy(launcher, user);
    const std::string mode = desktop.mode();
    const std::string host = desktop.host("socks");
    const std::string port = desktop.port("socks");
    platform::GsettingsProxySettings fresh{launcher};
    ASSERT_TRUE(set_system_proxy(fresh, true, 7890).has_value()) << user.name;
    // Switching on again, as a start at another port does, changes nothing of it.
    ASSERT_TRUE(set_system_proxy(fresh, true, 7891).has_value()) << user.name;
    EXPECT_EQ(desktop.mode(), "'manual'") << user.name;
    ASSERT_TRUE(set_system_proxy(fresh, false, 0).has_value()) << user.name;
    EXPECT_EQ(desktop.mode(), mode) << user.name;
    EXPECT_EQ(desktop.get("org.gnome.system.proxy", "autoconfig-url"), "'" + std::string(user.autoconfig_url) + "'")
        << "never written";
    EXPECT_EQ(desktop.host("socks"), host) << user.name;
    EXPECT_EQ(desktop.port("socks"), port) << user.name;
  }
}

// The user (or another program) changed the settings while the proxy was on:
// they are the user's now.
TEST_F(GsettingsProxy, SwitchingOffLeavesWhatWasChangedWhileOn) {
  ASSERT_TRUE(set_system_proxy(settings, true, 7890).has_value());
  ASSERT_TRUE(
      launcher.run_captured("gsettings", {"set", "org.gnome.system.proxy", "mode", "auto"}, std::chrono::seconds(30)).has_value());
  ASSERT_TRUE(set_system_proxy(settings, false, 0).has_value());
  EXPECT_EQ(desktop.mode(), "'auto'");
  ASSERT_TRUE(set_system_proxy(settings, true, 7890).has_value());
  ASSERT_TRUE(launcher.run_captured("gsettings", {"set", "org.gnome.system.proxy.http", "port", "3128"}, std::chrono::seconds(30))
                  .has_value());
  ASSERT_TRUE(set_system_proxy(settings, false, 0).has_value());
  EXPECT_EQ(desktop.mode(), "'manual'");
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

// Real dconf, where an administrator locked one key: the switch-on fails
// naming the key and puts back every key it had changed.
TEST(GsettingsProxyUnderDconf, AFailedSwitchOnPutsBackEveryKeyItChanged) {
  testing::DesktopProxySettings::expect_tool_present();
  testing::DesktopProxySettings desktop;
  desktop.use_real_dconf({"/system/proxy/socks/host"});
  platform::LinuxProcessLauncher launcher;
  for (const auto& [key, value] : {std::pair{"autoconfig-url", "http://wpad.example/proxy.pac"}, std::pair{"mode", "auto"}})
    ASSERT_TRUE(
        launcher.run_captured("gsettings", {"set", "org.gnome.system.proxy", key, value}, std::chrono::seconds(30)).has_value());
  ASSERT_EQ(desktop.mode(), "'auto'") << "dconf does not keep the settings";
  platform::GsettingsProxySettings settings{launcher};
  const auto servers = [&] {
    std::vector<std::string> values;
    for (const char* protocol : {"http", "https", "socks"})
      values.insert(values.end(), {desktop.host(protocol), desktop.port(protocol)});
    return values;
  };
  const auto before = servers();

  const auto result = set_system_proxy(settings, true, 7890);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "系统代理设置失败：org.gnome.system.proxy.socks host：The key is not writable\n");
  EXPECT_EQ(desktop.mode(), "'auto'");
  EXPECT_EQ(servers(), before);
}

TEST(GsettingsProxyUnderDconf, AReadOnlyDconfFolderFailsTheSwitchOnAndChangesNothing) {
  testing::DesktopProxySettings::expect_tool_present();
  testing::DesktopProxySettings desktop;
  desktop.use_real_dconf();
  desktop.make_dconf_folder_read_only();
  platform::LinuxProcessLauncher launcher;
  platform::GsettingsProxySettings settings{launcher};

  const auto result = set_system_proxy(settings, true, 7890);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "系统代理设置失败：桌面设置没有保存 org.gnome.system.proxy mode（写入 'manual'，读回 'none'）");
  EXPECT_EQ(desktop.mode(), "'none'");
  EXPECT_EQ(desktop.host("http"), "''");
}

// Every key a switch-on writes, as `gsettings get` prints it.
std::vector<std::string> written_keys(testing::DesktopProxySettings& desktop) {
  std::vector<std::string> values{desktop.mode(), desktop.get("org.gnome.system.proxy", "autoconfig-url")};
  for (const char* protocol : {"http", "https", "socks"})
    values.insert(values.end(), {desktop.host(protocol), desktop.port(protocol)});
  return values;
}

// Runs of the program on real dconf, as a user makes them: each letter one
// step. 's' a start (which switches off a proxy the saved state records as
// on), 'o' the switch-on at the port of the run, 'f' the switch-off, 'x'
// the tray's "退出" (a switch-off, then the run ends). Whatever the user had
// comes back whole at the end.
TEST(GsettingsProxyUnderDconf, EveryRunPutsBackWhatTheUserHad) {
  testing::DesktopProxySettings::expect_tool_present();
  testing::DesktopProxySettings desktop;
  desktop.use_real_dconf();
  platform::LinuxProcessLauncher launcher;
  const char* const runs[] = {"sofx", "soofx", "soxsofx"};
  for (const auto& user : USER_PROXIES)
    for (const std::string steps : runs) {
      set_user_proxy(launcher, user);
      const auto before = written_keys(desktop);
      ASSERT_EQ(before.front(), "'" + std::string(user.mode) + "'") << "dconf does not keep the settings";
      bool saved_as_on = false;
      std::optional<platform::GsettingsProxySettings> run;
      std::uint16_t port = 7890;
      for (const char step : steps) {
        const bool on = step == 'o';
        if (step == 's') {
          run.emplace(launcher, [&] { return saved_as_on; });
          if (!saved_as_on) continue;
        }
        ASSERT_TRUE(run.has_value()) << steps;
        ASSERT_TRUE(set_system_proxy(*run, on, on ? port++ : 0).has_value()) << user.name << ", " << steps << ": " << step;
        saved_as_on = on;
        if (step == 'x') run.reset();
      }
      EXPECT_EQ(written_keys(desktop), before) << user.name << ", " << steps;
    }
}

// A run that ends while on (killed, the power gone) leaves the keys it kept:
// the next start's repair puts back the user's mode and servers with them,
// and the file goes. Without the file the repair still sets the mode "none".
TEST_F(GsettingsProxy, TheRepairAfterARunThatEndedWhileOnPutsBackWhatThatRunKept) {
  testing::TempFolder folder;
  const auto kept = folder.path() / "data" / "proxy-before-switch-on";
  const auto kept_file = [&]() -> Result<std::filesystem::path> { return kept; };
  for (const auto& user : USER_PROXIES) {
    set_user_proxy(launcher, user);
    const auto before = written_keys(desktop);
    {
      platform::GsettingsProxySettings ended{launcher, [] { return false; }, kept_file};
      ASSERT_TRUE(set_system_proxy(ended, true, 7890).has_value()) << user.name;
    }
    ASSERT_TRUE(std::filesystem::exists(kept)) << user.name;
    platform::GsettingsProxySettings next{launcher, [] { return true; }, kept_file};
    ASSERT_TRUE(set_system_proxy(next, false, 0).has_value()) << user.name;
    EXPECT_EQ(written_keys(desktop), before) << user.name;
    EXPECT_FALSE(std::filesystem::exists(kept)) << user.name;
  }
  platform::GsettingsProxySettings ended{launcher, [] { return false; }, kept_file};
  ASSERT_TRUE(set_system_proxy(ended, true, 7890).has_value());
  std::filesystem::remove(kept);
  platform::GsettingsProxySettings next{launcher, [] { return true; }, kept_file};
  ASSERT_TRUE(set_system_proxy(next, false, 0).has_value());
  EXPECT_EQ(desktop.mode(), "'none'");
}

TEST_F(GsettingsProxy, AFailingToolGivesItsOwnWords) {
  desktop.hide_schemas();
  const auto result = set_system_proxy(settings, true, 7890);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("系统代理设置失败：")) << result.error();
  EXPECT_NE(result.error().find("schema"), std::string::npos) << result.error();
}

// A stand-in for the system's `gsettings` (named so, in a folder of the
// test's own) whose shell script `body` runs first; a body that returns goes
// on to the real tool.
std::filesystem::path stand_in_gsettings(const std::filesystem::path& folder, const std::string& body) {
  const auto tool = folder / "gsettings";
  testing::write_file(tool, "#!/bin/sh\n" + body + "\nexec /usr/bin/gsettings \"$@\"\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  return tool;
}

// What the user had, as another process reads it back.
std::vector<std::string> every_key(testing::DesktopProxySettings& desktop) {
  std::vector<std::string> keys{desktop.mode()};
  for (const char* protocol : {"http", "https", "socks"}) {
    keys.push_back(desktop.host(protocol));
    keys.push_back(desktop.port(protocol));
  }
  return keys;
}

// A desktop service that never answers: each run is ended at its limit and
// the switch fails naming the tool and that limit, with nothing changed.
TEST_F(GsettingsProxy, AToolThatNeverEndsFailsTheSwitchAtTheRunsLimit) {
  platform::LinuxProcessLauncher real;
  set_user_proxy(real, USER_PROXIES[2]);
  const auto before = every_key(desktop);
  testing::TempFolder folder;
  platform::GsettingsProxySettings hung{launcher,
                                        {},
                                        {},
                                        stand_in_gsettings(folder.path(), "exec sleep 30"),
                                        ProxyToolLimits{std::chrono::milliseconds(300), std::chrono::seconds(5)}};
  for (const bool on : {true, false}) {
    const auto started = std::chrono::steady_clock::now();
    const auto switched = set_system_proxy(hung, on, 7890);
    ASSERT_FALSE(switched.has_value()) << on;
    EXPECT_EQ(switched.error(), "gsettings 运行超过 300 毫秒，已被终止");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << on;
    EXPECT_EQ(every_key(desktop), before) << on;
  }
}

// A desktop service slow enough to outlast the whole switch: the switch fails
// at its limit, naming it, and what it had changed goes back.
TEST_F(GsettingsProxy, AToolSlowerThanTheSwitchFailsItAtItsLimitAndPutsEveryKeyBack) {
  platform::LinuxProcessLauncher real;
  set_user_proxy(real, USER_PROXIES[2]);
  const auto before = every_key(desktop);
  testing::TempFolder folder;
  // The mode and the first servers are written; the https host never is.
  const auto tool = stand_in_gsettings(folder.path(), "[ \"$1 $2 $3\" = 'set org.gnome.system.proxy.https host' ] && sleep 30");
  platform::GsettingsProxySettings slow{launcher, {}, {}, tool, ProxyToolLimits{std::chrono::seconds(5), std::chrono::seconds(2)}};
  const auto started = std::chrono::steady_clock::now();
  const auto switched = set_system_proxy(slow, true, 7890);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(switched.has_value());
  EXPECT_GE(took, std::chrono::seconds(2)) << "the switch ended before its limit";
  EXPECT_EQ(switched.error(), "系统代理设置失败：org.gnome.system.proxy.https host：切换超过 2 秒，gsettings 已被终止");
  // The switch's second, then the putting back's own, ended by the same key.
  EXPECT_LT(took, std::chrono::milliseconds(5500));
  EXPECT_EQ(every_key(desktop), before);
}

TEST(SystemPrograms, AreFoundInTheSystemsFoldersNeverThroughPath) {
  testing::TempFolder folder;
  stand_in_gsettings(folder.path(), "exit 0");
  testing::ScopedEnv path("PATH", folder.path().string());
  EXPECT_EQ(platform::find_system_program("gsettings"), std::filesystem::path("/usr/bin/gsettings"));
  const auto missing = platform::find_system_program("veyra-no-such-tool");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "找不到 veyra-no-such-tool（/usr/bin、/bin、/usr/local/bin 中都没有）");
}

}  // namespace
}  // namespace veyra
