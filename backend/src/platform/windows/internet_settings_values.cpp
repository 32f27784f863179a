/*
 * Reads the per-user Internet settings values straight from the registry, sorting each into
 * absent, DWORD, text or another type. read_internet_settings_values folds the three proxy values
 * into a switch and two texts, where anything other than a text reads as empty.
 */
#include "windows/internet_settings_values.hpp"

#include <windows.h>

#include <cwchar>

#include "windows/windows_text.hpp"

namespace veyra::platform {
namespace {

LSTATUS get_value(const wchar_t* name, DWORD flags, DWORD* type, void* data, DWORD* size) {
  return RegGetValueW(HKEY_CURRENT_USER, INTERNET_SETTINGS_SUBKEY, name, flags, type, data, size);
}

}  // namespace

InternetSetting read_internet_setting(const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  // This first call passes no buffer, only to learn the type and size. RRF_NOEXPAND keeps an
  // expandable string reported as its own type, so it falls to other.
  const LSTATUS found = get_value(name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size);
  // The key itself missing reads the same: no value.
  if (found == ERROR_FILE_NOT_FOUND) return {};
  const InternetSetting other{InternetSetting::Kind::other, {}};
  if (found != ERROR_SUCCESS) return other;
  if (type == REG_DWORD) {
    DWORD number = 0;
    size = sizeof number;
    if (get_value(name, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) return other;
    return {InternetSetting::Kind::dword, std::to_string(number)};
  }
  if (type != REG_SZ) return other;
  // One spare wide character beyond the reported size leaves room for a terminating null.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  // Changed in between to something longer or of another type: not a text
  // that could be put back as it was.
  if (get_value(name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS) return other;
  // Cut at the first null, dropping the terminator and the spare room.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return {InternetSetting::Kind::text, from_wide(text)};
}

InternetSettingsValues read_internet_settings_values() {
  const auto text_of = [](const InternetSetting& setting) {
    return setting.kind == InternetSetting::Kind::text ? setting.data : std::string();
  };
  const InternetSetting enable = read_internet_setting(L"ProxyEnable");
  // Only a DWORD of exactly 1 turns the switch on; a text "1" does not.
  return {enable.kind == InternetSetting::Kind::dword && enable.data == "1", text_of(read_internet_setting(L"ProxyServer")),
          text_of(read_internet_setting(L"ProxyOverride"))};
}

}  // namespace veyra::platform
