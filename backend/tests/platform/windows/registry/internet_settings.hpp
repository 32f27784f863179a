#pragma once

// The current user's Internet settings as the registry holds them, read and
// written directly, as another program (or the user) would.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "windows_test_support.hpp"

namespace veyra::testing {

inline constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

inline std::optional<DWORD> proxy_enable() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

inline std::optional<std::wstring> text_value(const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, KEY, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

inline std::optional<std::wstring> proxy_server() { return text_value(L"ProxyServer"); }

// The three values the switch writes and puts back; none where there is no value.
struct ProxyValues {
  std::optional<DWORD> enable;
  std::optional<std::wstring> server;
  std::optional<std::wstring> bypass;
  bool operator==(const ProxyValues&) const = default;
  friend void PrintTo(const ProxyValues& values, std::ostream* out) {
    const auto text = [](const std::optional<std::wstring>& value) {
      return value ? "\"" + narrow(*value) + "\"" : std::string("none");
    };
    *out << "{enable " << (values.enable ? std::to_string(*values.enable) : "none") << ", server " << text(values.server)
         << ", bypass " << text(values.bypass) << "}";
  }
};

inline ProxyValues proxy_values() { return {proxy_enable(), proxy_server(), text_value(L"ProxyOverride")}; }

// Sets (or removes) the three values as another program (or the user) would.
inline void set_proxy_values(const ProxyValues& values) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  if (values.enable) {
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*values.enable), sizeof(DWORD));
  } else {
    RegDeleteValueW(key, L"ProxyEnable");
  }
  for (const auto& [name, value] : {std::pair{L"ProxyServer", values.server}, std::pair{L"ProxyOverride", values.bypass}}) {
    if (value) {
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                     static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteValueW(key, name);
    }
  }
  RegCloseKey(key);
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

// The record the Windows settings keep of the proxy and WinHTTP reads
// (DefaultConnectionSettings under Connections): its version, a counter and
// the flags (1 direct, 2 a named proxy), then the proxy, the bypass list and
// an empty configuration script address, each as its length and its bytes.
// An empty proxy removes the record.
inline void set_connection_settings(const std::string& proxy, const std::string& bypass = "") {
  const std::wstring connections = std::wstring(KEY) + L"\\Connections";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, connections.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (proxy.empty()) {
    RegDeleteValueW(key, L"DefaultConnectionSettings");
    RegCloseKey(key);
    return;
  }
  std::vector<BYTE> record;
  const auto dword = [&](DWORD value) {
    for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<BYTE>(value >> shift));
  };
  const auto text = [&](const std::string& value) {
    dword(static_cast<DWORD>(value.size()));
    record.insert(record.end(), value.begin(), value.end());
  };
  dword(0x46);
  dword(1);
  dword(1 | 2);
  text(proxy);
  text(bypass);
  text("");
  for (int i = 0; i < 8; ++i) dword(0);
  RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
  RegCloseKey(key);
}

}  // namespace veyra::testing
