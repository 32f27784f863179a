#include "windows/reg_proxy_settings.hpp"

#include <wininet.h>

#include "windows/own_proxy.hpp"
#include "windows/user_proxy.hpp"

namespace veyra::platform {
std::filesystem::path system_reg_tool() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // It fails only with a buffer too small for the folder: C:\Windows\System32
  // is the place then, as on every Windows.
  if (length == 0 || length >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32\\reg.exe");
  return std::filesystem::path(std::wstring(folder, length)) / L"reg.exe";
}

RegProxySettings::RegProxySettings(ProcessLauncher& launcher, PathResolver& paths, InternetOption set_option)
    : launcher_(launcher), paths_(paths), set_option_(std::move(set_option)) {
  if (!set_option_) set_option_ = [](DWORD option) { InternetSetOptionW(nullptr, option, nullptr, 0); };
}

Result<void> RegProxySettings::add_value(std::string_view name, std::string_view type, std::string data) {
  // The key path holds a blank: it is one argument all the same. "/f"
  // overwrites an existing value without asking.
  return run_proxy_tool(
      launcher_, system_reg_tool(),
      {"add", std::string(INTERNET_SETTINGS_KEY), "/v", std::string(name), "/t", std::string(type), "/d", std::move(data), "/f"},
      ProxyToolLimits{}.run);
}

Result<void> RegProxySettings::write_enabled(bool enabled) {
  if (!enabled && !names_own_proxy(read_internet_settings_values().server, paths_)) return {};
  return add_value("ProxyEnable", "REG_DWORD", enabled ? "1" : "0");
}

Result<void> RegProxySettings::write_server(std::string_view host, std::uint16_t port) {
  const std::string address = std::string(host) + ":" + std::to_string(port);
  auto written = add_value("ProxyServer", "REG_SZ", "http=" + address + ";https=" + address + ";socks=" + address);
  if (written) remember_own_proxy_port(port);
  return written;
}

void RegProxySettings::notify_changed() {
  set_option_(INTERNET_OPTION_SETTINGS_CHANGED);
  set_option_(INTERNET_OPTION_REFRESH);
}

}  // namespace veyra::platform
