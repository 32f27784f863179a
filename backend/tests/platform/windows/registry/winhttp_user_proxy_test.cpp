// The program's own requests and the per-user Windows proxy: a proxy that
// another program set carries them, this program's own never does, and the
// controller's loopback requests stay direct.
#include <gtest/gtest.h>

#include <optional>

#include "fake_platform.hpp"
#include "http_client.hpp"
#include "internet_settings.hpp"
#include "temp_folder.hpp"
#include "windows/reg_proxy_settings.hpp"
#include "windows/windows_processes.hpp"
#include "windows_test_server.hpp"
#include "windows_test_support.hpp"

namespace veyra::platform {
namespace {

using testing::set_connection_settings;
using testing::set_user_proxy;

struct WinHttpUserProxyTest : ::testing::Test {
  void SetUp() override {
    // The tests change the current user's proxy settings: only the build's
    // own Wine prefix may be changed.
    if (!testing::running_under_wine()) GTEST_SKIP() << "changes this user's proxy settings: run under Wine only";
  }
  void TearDown() override {
    if (!testing::running_under_wine()) return;
    set_user_proxy(0, L"");
    testing::set_connection_settings("");
  }

  testing::TempFolder root;
  testing::FakePaths paths = [this] {
    testing::FakePaths made;
    made.data = root / "com.veyra.desktop";
    return made;
  }();
  WindowsProcessLauncher launcher;
  RegProxySettings settings{launcher, paths, [](DWORD) {}};
};

// A stand-in for a proxy on the network: it answers what it is asked to carry
// (the absolute address a proxy is sent) and records it.
struct RecordingProxy {
  RecordingProxy() {
    // WinHTTP names the port in what it asks a proxy for.
    for (const char* target : {"http://veyra-proxied.invalid/page", "http://veyra-proxied.invalid:80/page"})
      server.routes[target] = [](const testing::HttpRequest&) { return testing::HttpAnswer{200, "text/plain", "carried", {}}; };
    server.start();
  }
  std::wstring address() const { return L"127.0.0.1:" + std::to_wstring(server.port()); }
  testing::LoopbackServer server;
};

HttpResult get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(10);
  return send_http_request(request);
}

// The per-user proxy that the program switches on points at the core; the
// program's own requests never go through it, to any host.
TEST_F(WinHttpUserProxyTest, TheProgramsOwnRequestsIgnoreTheProxyItSwitchesOn) {
  RecordingProxy core;
  testing::LoopbackServer server;
  server.routes["/direct"] = [](const testing::HttpRequest&) { return testing::HttpAnswer{200, "text/plain", "direct", {}}; };
  server.start();
  ASSERT_TRUE(set_system_proxy(settings, true, static_cast<std::uint16_t>(core.server.port())));
  const auto direct = get(server.url("/direct"));
  const auto elsewhere = get("http://veyra-proxied.invalid/page");
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "direct");
  EXPECT_FALSE(elsewhere) << "carried by the program's own proxy";
  EXPECT_TRUE(core.server.requests().empty());
}

// A proxy that another program set, while the program's switch is off, carries
// the program's requests; the controller's loopback ones stay direct.
TEST_F(WinHttpUserProxyTest, TheProgramsRequestsUseAProxyAnotherProgramSet) {
  RecordingProxy proxy;
  testing::LoopbackServer local;
  local.routes["/local"] = [](const testing::HttpRequest&) { return testing::HttpAnswer{200, "text/plain", "local", {}}; };
  local.start();
  const std::wstring other = proxy.address();
  for (const std::wstring& server : {other, L"http://" + other, L"http=" + other + L";https=10.255.255.1:9",
                                     L"https=10.255.255.1:9;http=" + other + L";socks=10.255.255.1:9"}) {
    SCOPED_TRACE(testing::narrow(server));
    set_user_proxy(1, server);
    const auto before = proxy.server.requests().size();
    const auto carried = get("http://veyra-proxied.invalid/page");
    ASSERT_TRUE(carried) << carried.error().message;
    EXPECT_EQ(carried->body, "carried");
    ASSERT_EQ(proxy.server.requests().size(), before + 1);
    const std::string target = proxy.server.requests().back().target;
    EXPECT_TRUE(target.starts_with("http://veyra-proxied.invalid") && target.ends_with("/page")) << target;

    const auto controller = get(local.url("/local"));
    ASSERT_TRUE(controller) << controller.error().message;
    EXPECT_EQ(controller->body, "local");
    EXPECT_EQ(proxy.server.requests().size(), before + 1);
  }
  set_user_proxy(0, L"");
}

// Another program's value that names this program's port for one protocol
// is theirs for the others, but that entry never carries a request.
TEST_F(WinHttpUserProxyTest, AnotherProgramsValueNeverSendsARequestThroughTheCore) {
  RecordingProxy core;
  const auto port = static_cast<std::uint16_t>(core.server.port());
  ASSERT_TRUE(set_system_proxy(settings, true, port));
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  set_user_proxy(1, L"http=" + core.address() + L";https=10.255.255.1:9");
  EXPECT_FALSE(get("http://veyra-proxied.invalid/page"));
  EXPECT_TRUE(core.server.requests().empty()) << "a request went through the program's own proxy";
  set_user_proxy(0, L"");
}

// An https address goes to the https entry's proxy, as a tunnel.
TEST_F(WinHttpUserProxyTest, AnHttpsRequestAsksTheHttpsProxyForATunnel) {
  RecordingProxy proxy;
  set_user_proxy(1, L"http=10.255.255.1:9;https=" + proxy.address());
  EXPECT_FALSE(get("https://veyra-proxied.invalid/page"));  // the stand-in refuses the tunnel
  const auto asked = proxy.server.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "CONNECT");
  EXPECT_EQ(asked[0].target, "veyra-proxied.invalid:443");
}

TEST_F(WinHttpUserProxyTest, AProxyThatIsOffOrBypassedIsNotUsed) {
  RecordingProxy proxy;
  struct Case {
    DWORD enable;
    std::optional<std::wstring> bypass;
  };
  for (const Case& each : {Case{0, std::nullopt}, Case{1, L"*.invalid"}, Case{1, L"<local>;VEYRA-PROXIED.*"}}) {
    set_user_proxy(each.enable, proxy.address(), each.bypass);
    EXPECT_FALSE(get("http://veyra-proxied.invalid/page")) << "carried although off or bypassed";
  }
  EXPECT_TRUE(proxy.server.requests().empty());
  set_user_proxy(0, L"");
}

// A host that no_proxy names goes direct past the Windows proxy too, as past
// the environment's.
TEST_F(WinHttpUserProxyTest, AHostThatNoProxyNamesGoesDirectPastTheWindowsProxy) {
  RecordingProxy proxy;
  set_user_proxy(1, proxy.address());
  {
    const testing::ScopedEnv no_proxy("no_proxy", "other.test,.invalid");
    EXPECT_FALSE(get("http://veyra-proxied.invalid/page")) << "carried although no_proxy names the host";
    EXPECT_TRUE(proxy.server.requests().empty());
  }
  {
    const testing::ScopedEnv no_proxy("no_proxy", "other.test");
    EXPECT_TRUE(get("http://veyra-proxied.invalid/page"));
    EXPECT_EQ(proxy.server.requests().size(), 1u);
  }
  set_user_proxy(0, L"");
}

// The record the Windows settings app keeps, as WinHTTP reports it, names
// the proxy where the values do not.
TEST_F(WinHttpUserProxyTest, TheProxyOfTheWindowsSettingsRecordIsUsedToo) {
  RecordingProxy proxy;
  set_user_proxy(0, L"");
  set_connection_settings(testing::narrow(proxy.address()));
  const auto carried = get("http://veyra-proxied.invalid/page");
  ASSERT_TRUE(carried) << carried.error().message;
  EXPECT_EQ(carried->body, "carried");
  EXPECT_EQ(proxy.server.requests().size(), 1u);

  // Its bypass list counts as the values' does.
  set_connection_settings(testing::narrow(proxy.address()), "*.invalid");
  EXPECT_FALSE(get("http://veyra-proxied.invalid/page"));
  EXPECT_EQ(proxy.server.requests().size(), 1u);

  // While the program's own switch is on, the record's proxy is not used
  // either: `reg` writes only the values.
  set_connection_settings(testing::narrow(proxy.address()));
  RecordingProxy core;
  ASSERT_TRUE(set_system_proxy(settings, true, static_cast<std::uint16_t>(core.server.port())));
  EXPECT_FALSE(get("http://veyra-proxied.invalid/page"));
  ASSERT_TRUE(set_system_proxy(settings, false, 0));
  EXPECT_EQ(proxy.server.requests().size(), 1u);
  EXPECT_TRUE(core.server.requests().empty());
}

}  // namespace
}  // namespace veyra::platform
