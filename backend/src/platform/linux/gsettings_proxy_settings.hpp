#pragma once

#include <map>
#include <string>
#include <vector>

#include "process.hpp"
#include "system_proxy.hpp"

namespace veyra::platform {

// The desktop's proxy settings, the GSettings schema org.gnome.system.proxy
// that GNOME, GIO programs, WebKitGTK and Chromium follow, written with the
// `gsettings` tool. The switch is `mode`: "manual" while on; when off "none",
// or "auto" while the user keeps an automatic configuration address
// (`autoconfig-url`), which then goes on working.
//
// `gsettings set` exits with status 0 even when the desktop never keeps the
// write (the memory backend, no session bus, dconf not running), so every
// write is read back by a separate run of the tool, and a value that did not
// hold fails the switch with the key it concerns.
class GsettingsProxySettings final : public ProxySettings {
 public:
  explicit GsettingsProxySettings(ProcessLauncher& launcher) : launcher_(launcher) {}

  Result<void> write_enabled(bool enabled) override;
  Result<void> write_server(std::string_view host, std::uint16_t port) override;
  // GSettings tells its readers by itself.
  void notify_changed() override {}

 private:
  // One key and its value in GVariant text, the form the tool both takes and
  // prints.
  struct Setting {
    std::string schema;
    std::string key;
    std::string value;
  };

  // Every key of the schema and its children as another process sees it:
  // "schema key" to the printed value.
  Result<std::map<std::string, std::string>> read_all();
  // Writes the settings in order, then reads them back.
  Result<void> write(const std::vector<Setting>& settings);

  ProcessLauncher& launcher_;
};

}  // namespace veyra::platform
