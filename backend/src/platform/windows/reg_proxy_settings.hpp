#pragma once

#include <windows.h>

#include <functional>

#include "paths.hpp"
#include "process.hpp"
#include "system_proxy.hpp"

namespace veyra::platform {

// The key under the current user's hive that holds the per-user Internet
// proxy settings.
inline constexpr std::string_view INTERNET_SETTINGS_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The system's own `reg` tool, by its full path in the system folder
// (System32): run by its bare name, a `reg.exe` in the program's folder or in
// the current folder would run in its place.
std::filesystem::path system_reg_tool();

// The current user's Internet proxy settings, written with the `reg` tool;
// running programs are told through WinINet. The switch is the DWORD
// ProxyEnable, the server the string ProxyServer.
//
// Switching off clears ProxyEnable only while ProxyServer names this
// program's own proxy (own_proxy.hpp): a proxy that the user or another
// program set stays on, also when the program quits without ever having
// switched on. `paths` finds the state file with the saved mixed port.
class RegProxySettings final : public ProxySettings {
 public:
  // How running programs are told: InternetSetOptionW with a null handle and
  // a null buffer, given the option; the default makes that call.
  using InternetOption = std::function<void(DWORD option)>;

  RegProxySettings(ProcessLauncher& launcher, PathResolver& paths, InternetOption set_option = {});

  Result<void> write_enabled(bool enabled) override;
  Result<void> write_server(std::string_view host, std::uint16_t port) override;
  // INTERNET_OPTION_SETTINGS_CHANGED (39), then INTERNET_OPTION_REFRESH (37);
  // their results are ignored.
  void notify_changed() override;

 private:
  Result<void> add_value(std::string_view name, std::string_view type, std::string data);

  ProcessLauncher& launcher_;
  PathResolver& paths_;
  InternetOption set_option_;
};

}  // namespace veyra::platform
