#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "paths.hpp"
#include "process.hpp"
#include "system_proxy.hpp"
#include "windows/internet_settings_values.hpp"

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
// ProxyEnable, the server the string ProxyServer, the bypass list the string
// ProxyOverride.
//
// The settings are the user's as much as the program's: switching off
// changes them only while ProxyServer is this program's own proxy
// (own_proxy.hpp), and then puts back ProxyEnable, ProxyServer and
// ProxyOverride as they were before this run's last switch-on (a switch that
// was not there reads 0; a server or list that was not there is removed);
// after a run that left its proxy on, it writes ProxyEnable 0. A proxy that
// the user or another program set stays as it is, also when the program
// quits without ever having switched on. `paths` finds the state file with
// the saved mixed port.
//
// `reg` may exit with status 0 and yet leave a value otherwise (a policy,
// another program writing at the same moment), so every value written is
// read back from the registry, and one that did not hold fails the switch
// naming it. A switch-on that fails part-way puts back every value it
// changed, as it read them before it began.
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
  // One value and what it is to hold.
  struct Setting {
    const wchar_t* name;
    InternetSetting value;
  };
  // The three values as read at one moment.
  struct Values {
    InternetSetting enable;
    InternetSetting server;
    InternetSetting bypass;
  };

  static Values read_values();
  // Writes (or removes) one value with `reg`, then reads it back.
  Result<void> write_one(const Setting& setting);
  // Writes the settings in order; the first that fails ends it.
  Result<void> write(const std::vector<Setting>& settings);
  // Puts the values of `names` back to what `before` holds, where they read
  // otherwise now; nothing is reported.
  void restore(const std::vector<const wchar_t*>& names, const Values& before);
  Result<void> switch_on();
  Result<void> switch_off();

  ProcessLauncher& launcher_;
  PathResolver& paths_;
  InternetOption set_option_;
  // The values as read before this run's last switch-on, the one under way
  // included.
  std::optional<Values> before_switch_on_;
  // The values as read when the last switch-on began: what a failed one puts
  // back.
  std::optional<Values> read_at_switch_on_;
  // The port of this run's last switch-on that succeeded.
  std::optional<std::uint16_t> switched_on_port_;
};

}  // namespace veyra::platform
