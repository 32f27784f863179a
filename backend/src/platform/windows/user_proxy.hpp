#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "paths.hpp"
#include "windows/internet_settings_values.hpp"

namespace veyra::platform {

// The per-user proxy named by address (an automatic configuration script or
// detection is not followed): the ProxyServer text and the ProxyOverride
// list of hosts that go direct.
struct UserProxySetting {
  std::string server;
  std::string bypass;
};

// The user's proxy as WinHTTP reports it (WinHttpGetIEProxyConfigForCurrentUser);
// where that names no proxy, ProxyServer while ProxyEnable is 1, the values
// that `reg` and older programs write and that Wine keeps alone. None when
// no proxy is on.
std::optional<UserProxySetting> read_user_proxy_setting();

// Whether a ProxyOverride list sends `host` direct: its entries, split at
// ';', match the host ignoring case with '*' for any run of characters, and
// "<local>" matches every host name without a dot.
bool bypasses_proxy(std::string_view bypass, std::string_view host);

// Whether `host` is this machine's loopback address: a request to it (the
// core's controller) never goes through the user's Windows proxy.
bool is_loopback_host(std::string_view host);

// The proxy ("host:port") of the user's Windows setting for one request, or
// none: loopback hosts and those of the bypass list go direct, and so does
// every request while the setting names this program's own proxy.
std::optional<std::string> user_proxy_for(std::string_view scheme, std::string_view host, PathResolver& paths);

}  // namespace veyra::platform
