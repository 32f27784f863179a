/*
 * Tests for setting the system proxy through a settings interface and for running an external
 * proxy tool. A recording fake stands in for the settings, logs each write and the final
 * notification, and can make one chosen write fail. The second test runs real shell commands
 * through the Linux process launcher to check how exit codes and output become errors.
 */
#include "system_proxy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "linux/linux_processes.hpp"

namespace veyra {
namespace {

// Records each write and the notification; the write named in `fail_at`
// fails.
class RecordingSettings final : public ProxySettings {
 public:
  // The order of writes and the notification, checked against each case's expected list.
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
    // The failing call is still logged first, so the expected list ends with it.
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
      // The error is passed on exactly as the failing write returned it.
      EXPECT_EQ(result.error(), "系统代理设置失败：" + c.fail_at + "\n");
    }
  }
}

// Exit 0 succeeds even with output. Any other exit yields the prefix, then standard output, then
// standard error, with no trimming. An invalid byte becomes U+FFFD, and a silent failure or a
// killed process gives the bare prefix.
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
    const auto result = run_proxy_tool(launcher, "/bin/sh", {"-c", c.script}, std::chrono::seconds(30));
    ASSERT_EQ(result.has_value(), !c.message) << c.script;
    if (c.message) {
      EXPECT_EQ(result.error(), *c.message) << c.script;
    }
  }
  const auto missing = run_proxy_tool(launcher, "/nonexistent/gsettings", {}, std::chrono::seconds(30));
  ASSERT_FALSE(missing.has_value());
  // A program that cannot be started gives the system's message alone, without the proxy-settings
  // prefix.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace veyra
