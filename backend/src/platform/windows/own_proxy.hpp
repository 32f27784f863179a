#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "paths.hpp"

namespace veyra::platform {

// The per-user proxy that this program's own switch sets points at the
// core's mixed port on 127.0.0.1. These tell it apart from a proxy that the
// user or another program set, which the program must leave alone when it
// switches off and may use for its own requests.

// Records the port at which the switch pointed the proxy in this run; 0
// forgets it, as if the run had never switched on.
void remember_own_proxy_port(std::uint16_t port);

// Whether one proxy address ("host:port", with or without "http://" in
// front) is this program's: 127.0.0.1 at the port its switch pointed at in
// this run, or at the mixed port the state file names (the port a run that
// ended without switching off left behind).
bool is_own_proxy_address(std::string_view address, PathResolver& paths);

// Whether a ProxyServer value is this program's proxy in any of its forms:
// one address for every protocol ("127.0.0.1:7890"), or a list by protocol
// ("http=127.0.0.1:7890;https=…;socks=…"), every entry of which is its own
// ("http=10.0.0.1:3128;socks=127.0.0.1:7890" is someone else's).
// While the state file records the proxy as on and this run has not switched
// on, a value whose every entry is one port of 127.0.0.1 counts too: a run
// that crashed after switching on may have saved the flag but not the port.
bool names_own_proxy(std::string_view proxy_server, PathResolver& paths);

// The address a ProxyServer value gives for `scheme` ("http" or "https"):
// the entry for that protocol, else the one entry without a protocol;
// "host:port" without a scheme. None when it names none.
std::optional<std::string> proxy_server_entry(std::string_view proxy_server, std::string_view scheme);

}  // namespace veyra::platform
