#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace veyra::platform {

// The proxy that the user's environment names for one request, read as
// libcurl reads it on Linux, so that both transports take the same forms.
struct EnvironmentProxy {
  std::string address;  // "host:port", the port 1080 where none is given
  // The credentials of "user:password@", percent-decoded; both empty when
  // the form holds none.
  std::string user;
  std::string password;
};

// Whether no_proxy (or NO_PROXY) names `host` ("*", the host itself, or a
// domain it lies in, with or without a leading dot): a request to it goes
// direct, past any proxy.
bool excluded_from_proxy(std::string_view host);

// The variable libcurl would take for a request of `scheme`:
// http_proxy for http (never the upper-case name, which a web server's
// environment can set), https_proxy or HTTPS_PROXY for https, else all_proxy
// or ALL_PROXY; none when no variable is set. An HTTP proxy ("http://" or no scheme) is the only form
// WinHTTP can speak to: any other (SOCKS, a proxy reached over TLS, an
// unknown scheme) is refused with a message that names the variable and the
// form, and never the credentials, since speaking HTTP to it would send the
// request where the user did not mean it to go.
std::expected<std::optional<EnvironmentProxy>, std::string> environment_proxy_for(std::string_view scheme);

}  // namespace veyra::platform
