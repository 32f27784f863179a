#include "windows/reg_proxy_settings.hpp"

#include <wininet.h>

namespace veyra::platform {

RegProxySettings::RegProxySettings(ProcessLauncher& launcher, InternetOption set_option)
    : launcher_(launcher), set_option_(std::move(set_option)) {
  if (!set_option_) set_option_ = [](DWORD option) { InternetSetOptionW(nullptr, option, nullptr, 0); };
}

Result<void> RegProxySettings::add_value(std::string_view name, std::string_view type, std::string data) {
  // The key path holds a blank: it is one argument all the same. "/f"
  // overwrites an existing value without asking.
  return run_proxy_tool(
      launcher_, "reg",
      {"add", std::string(INTERNET_SETTINGS_KEY), "/v", std::string(name), "/t", std::string(type), "/d", std::move(data), "/f"});
}

Result<void> RegProxySettings::write_enabled(bool enabled) { return add_value("ProxyEnable", "REG_DWORD", enabled ? "1" : "0"); }

Result<void> RegProxySettings::write_server(std::string_view host, std::uint16_t port) {
  const std::string address = std::string(host) + ":" + std::to_string(port);
  return add_value("ProxyServer", "REG_SZ", "http=" + address + ";https=" + address + ";socks=" + address);
}

void RegProxySettings::notify_changed() {
  set_option_(INTERNET_OPTION_SETTINGS_CHANGED);
  set_option_(INTERNET_OPTION_REFRESH);
}

}  // namespace veyra::platform
