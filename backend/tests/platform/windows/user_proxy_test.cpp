// How the per-user Windows proxy is read: its entries, its bypass list, and
// which of its addresses are this program's own.
#include "windows/user_proxy.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "state_file.hpp"
#include "temp_folder.hpp"
#include "windows/own_proxy.hpp"
#include "windows/windows_text.hpp"

namespace veyra::platform {
namespace {

// Each case gives the proxy server value, the request's scheme and the entry expected: a bare
// value serves every scheme, a leading scheme is dropped, protocol names match without regard to
// case, entries part at a semicolon or a space, a bare entry in a list serves a scheme that has
// none of its own, and a list with nothing for the scheme gives none.
TEST(UserProxy, TheEntryForTheRequestsProtocol) {
  struct Case {
    std::string server;
    std::string scheme;
    std::optional<std::string> entry;
  };
  const std::vector<Case> cases = {
      {"proxy.example:8080", "http", "proxy.example:8080"},
      {"proxy.example:8080", "https", "proxy.example:8080"},
      {"http://proxy.example:8080", "http", "proxy.example:8080"},
      {"http=a.example:1;https=b.example:2", "https", "b.example:2"},
      {"http=a.example:1;https=b.example:2", "http", "a.example:1"},
      {"HTTP=a.example:1", "http", "a.example:1"},
      {"https=b.example:2;shared.example:3", "http", "shared.example:3"},
      {"socks=c.example:1080", "http", std::nullopt},
      {"http=a.example:1 https=b.example:2", "https", "b.example:2"},
      {"", "http", std::nullopt},
      {" ; ", "http", std::nullopt},
  };
  for (const auto& each : cases) EXPECT_EQ(proxy_server_entry(each.server, each.scheme), each.entry) << each.server;
}

// An entry of <local> covers only a host without a dot, a star stands for any run of characters
// anywhere in an entry, case does not count, spaces round an entry and a leading scheme are
// dropped, and *.example.com leaves example.com itself out because the dot before it must be
// there.
TEST(UserProxy, TheBypassList) {
  struct Case {
    std::string bypass;
    std::string host;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"", "example.com", false},
      {"<local>", "intranet", true},
      {"<local>", "example.com", false},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.EXAMPLE.com", "www.example.COM", true},
      {"10.*;example.org", "10.1.2.3", true},
      {"10.*; example.org ", "example.org", true},
      {"10.*;example.org", "example.net", false},
      {"http://example.org", "example.org", true},
      {"exam*le.org", "example.org", true},
  };
  for (const auto& each : cases) EXPECT_EQ(bypasses_proxy(each.bypass, each.host), each.direct) << each.bypass << " " << each.host;
  // Any 127.x.x.x address, localhost and ::1, bracketed or not, is loopback; a name that only
  // begins with localhost is not.
  for (const std::string host : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const std::string host : {"128.0.0.1", "example.com", "localhost.example"}) EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(UserProxy, TheProgramsOwnAddressIsTheSavedMixedPortOnTheLoopbackAddress) {
  testing::TempFolder root;
  testing::FakePaths paths;
  paths.data = root / "com.veyra.desktop";
  // Port 0 clears any port this run remembered in an earlier step, so only the state file can
  // decide here.
  remember_own_proxy_port(0);
  // No state file, and no switch in this run at the port: nothing is ours.
  EXPECT_FALSE(names_own_proxy("127.0.0.1:41234", paths));
  PersistedState saved;
  // With 41234 saved as the mixed port, the loopback address at that port counts in every written
  // form, with or without a scheme, alone or in each entry of a list.
  saved.settings.mixed_port = 41234;
  ASSERT_TRUE(save_state(paths, saved));
  for (const std::string server : {"127.0.0.1:41234", "http://127.0.0.1:41234", "socks=127.0.0.1:41234",
                                   "http=127.0.0.1:41234;https=127.0.0.1:41234;socks=127.0.0.1:41234"})
    EXPECT_TRUE(names_own_proxy(server, paths)) << server;
  // Every entry must be the program's: one of someone else's makes it theirs.
  for (const std::string server : {"127.0.0.1:41235", "localhost:41234", "10.0.0.1:41234", "127.0.0.1:412340", "127.0.0.1:",
                                   "http=10.0.0.1:3128;socks=127.0.0.1:41234", "http=127.0.0.1:41234;https=127.0.0.1:41235", ""})
    EXPECT_FALSE(names_own_proxy(server, paths)) << server;

  // Saved as on by a run that never saved its port: one loopback port
  // throughout is that run's, while this run has not switched on.
  saved.settings.system_proxy_enabled = true;
  ASSERT_TRUE(save_state(paths, saved));
  // The saved state now says the system proxy was on and no port is remembered, so any one
  // loopback port shared by every entry is taken as that run's, even one other than the saved
  // 41234.
  remember_own_proxy_port(0);
  for (const std::string server : {"127.0.0.1:41235", "http=127.0.0.1:41235;https=127.0.0.1:41235;socks=127.0.0.1:41235"})
    EXPECT_TRUE(names_own_proxy(server, paths)) << server;
  for (const std::string server :
       {"http=127.0.0.1:41235;https=127.0.0.1:41236", "http=127.0.0.1:41235;https=10.0.0.1:41235", "proxy.example:8080", ""})
    EXPECT_FALSE(names_own_proxy(server, paths)) << server;
  // Once this run remembers a port, that fallback ends: 41235 matches neither the remembered 41240
  // nor the saved 41234.
  remember_own_proxy_port(41240);
  EXPECT_FALSE(names_own_proxy("127.0.0.1:41235", paths));

  // The port the switch pointed at in this run counts without the file.
  remember_own_proxy_port(41299);
  // A failing paths service leaves the state file unreadable, so only the remembered 41299 counts
  // and the saved 41234 no longer does.
  paths.failure = "no folder";
  EXPECT_TRUE(names_own_proxy("127.0.0.1:41299", paths));
  EXPECT_FALSE(names_own_proxy("127.0.0.1:41234", paths));
}

TEST(WindowsText, HresultsPrintAsWindowsToolsPrintThem) {
  const std::string wrapped = hresult_message(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  const std::string plain = system_message(ERROR_PATH_NOT_FOUND);
  // A Win32 error wrapped in an HRESULT gives the same system text as the plain code, with its own
  // suffix replaced by the HRESULT in eight hex digits.
  EXPECT_EQ(wrapped, plain.substr(0, plain.rfind(" (os error ")) + " (0x80070003)");
  const std::string unspecified = hresult_message(E_FAIL);
  EXPECT_TRUE(unspecified.ends_with(" (0x80004005)")) << unspecified;
  EXPECT_GT(unspecified.size(), std::string(" (0x80004005)").size());
  EXPECT_EQ(unspecified.find("os error"), std::string::npos);
}

}  // namespace
}  // namespace veyra::platform
