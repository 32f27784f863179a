#include "windows/user_proxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include "unicode_text.hpp"
#include "windows/own_proxy.hpp"
#include "windows/windows_text.hpp"

namespace veyra::platform {
namespace {

// Frees what WinHTTP allocated for the answer.
struct IeProxyConfig {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  ~IeProxyConfig() {
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
      if (text != nullptr) GlobalFree(text);
  }
};

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool wildcard_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (wildcard_match(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  return !text.empty() && fold(pattern.front()) == fold(text.front()) && wildcard_match(pattern.substr(1), text.substr(1));
}

}  // namespace

std::optional<UserProxySetting> read_user_proxy_setting() {
  IeProxyConfig ie;
  if (WinHttpGetIEProxyConfigForCurrentUser(&ie.config) && ie.config.lpszProxy != nullptr && *ie.config.lpszProxy != L'\0')
    return UserProxySetting{from_wide(ie.config.lpszProxy),
                            ie.config.lpszProxyBypass != nullptr ? from_wide(ie.config.lpszProxyBypass) : std::string()};
  const auto values = read_internet_settings_values();
  if (!values.enabled || values.server.empty()) return std::nullopt;
  return UserProxySetting{values.server, values.bypass};
}

bool bypasses_proxy(std::string_view bypass, std::string_view host) {
  std::size_t start = 0;
  while (start <= bypass.size()) {
    const auto end = bypass.find(';', start);
    std::string_view entry =
        trim_white_space(bypass.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end == std::string_view::npos ? bypass.size() + 1 : end + 1;
    if (const auto scheme = entry.find("://"); scheme != std::string_view::npos) entry.remove_prefix(scheme + 3);
    if (entry.empty()) continue;
    if (entry == "<local>") {
      if (host.find('.') == std::string_view::npos) return true;
      continue;
    }
    if (wildcard_match(entry, host)) return true;
  }
  return false;
}

bool is_loopback_host(std::string_view host) {
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::optional<std::string> user_proxy_for(std::string_view scheme, std::string_view host, PathResolver& paths) {
  if (is_loopback_host(host)) return std::nullopt;
  // While this program's switch is on the values are its own, whatever the
  // settings' record (which `reg` does not write) may still name.
  if (const auto values = read_internet_settings_values(); values.enabled && names_own_proxy(values.server, paths))
    return std::nullopt;
  const auto setting = read_user_proxy_setting();
  if (!setting || bypasses_proxy(setting->bypass, host)) return std::nullopt;
  // While this program's switch is on the setting is its own, whatever
  // protocol is asked for: its requests never go through the core.
  if (names_own_proxy(setting->server, paths)) return std::nullopt;
  auto entry = proxy_server_entry(setting->server, scheme);
  // Someone else's value that names this program's port for this protocol
  // still never sends the request through the core.
  if (entry && is_own_proxy_address(*entry, paths)) return std::nullopt;
  return entry;
}

}  // namespace veyra::platform
