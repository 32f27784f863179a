#pragma once

// The current user's Internet settings as the registry holds them, read and
// written directly, as another program (or the user) would.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veyra::testing {

inline constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

inline std::optional<DWORD> proxy_enable() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

inline std::optional<std::wstring> proxy_server() {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyServer", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyServer", RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// Sets the values as another program (or the user) would, directly.
inline void set_user_proxy(DWORD enable, const std::wstring& server, const std::optional<std::wstring>& bypass = std::nullopt) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
  RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                 static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
  if (bypass)
    RegSetValueExW(key, L"ProxyOverride", 0, REG_SZ, reinterpret_cast<const BYTE*>(bypass->c_str()),
                   static_cast<DWORD>((bypass->size() + 1) * sizeof(wchar_t)));
  else RegDeleteValueW(key, L"ProxyOverride");
  RegCloseKey(key);
}

}  // namespace veyra::testing
