#include "windows/user_proxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include <cwchar>

#include "windows/own_proxy.hpp"
#include "windows/windows_text.hpp"

namespace veyra::platform {
namespace {

std::optional<std::wstring> read_text_value(const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, INTERNET_SETTINGS_SUBKEY, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, INTERNET_SETTINGS_SUBKEY, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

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

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

InternetSettingsValues read_internet_settings_values() {
  InternetSettingsValues values;
  DWORD enable = 0;
  DWORD size = sizeof enable;
  values.enabled = RegGetValueW(HKEY_CURRENT_USER, INTERNET_SETTINGS_SUBKEY, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enable,
                                &size) == ERROR_SUCCESS &&
                   enable == 1;
  if (const auto server = read_text_value(L"ProxyServer")) values.server = from_wide(*server);
  if (const auto bypass = read_text_value(L"ProxyOverride")) values.bypass = from_wide(*bypass);
  return values;
}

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
    std::string_view entry = trim(bypass.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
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
  return proxy_server_entry(setting->server, scheme);
}

}  // namespace veyra::platform
