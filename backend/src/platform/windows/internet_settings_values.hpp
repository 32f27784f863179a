#pragma once

#include <string>

namespace veyra::platform {

// The key of the per-user Internet settings below HKEY_CURRENT_USER.
inline constexpr const wchar_t* INTERNET_SETTINGS_SUBKEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One value under that key as it stands, read from the registry itself: a
// DWORD (its number in decimal) or a text, the two types the proxy switch
// writes, as `reg add` takes them; or none; or of another type, which the
// switch never writes and so never puts back.
struct InternetSetting {
  enum class Kind { absent, dword, text, other };
  Kind kind = Kind::absent;
  std::string data;
  bool operator==(const InternetSetting&) const = default;
};
InternetSetting read_internet_setting(const wchar_t* name);

// The values of the proxy as they stand.
struct InternetSettingsValues {
  bool enabled = false;  // ProxyEnable is 1
  std::string server;    // ProxyServer; empty when there is none
  std::string bypass;    // ProxyOverride; empty when there is none
};
InternetSettingsValues read_internet_settings_values();

}  // namespace veyra::platform
