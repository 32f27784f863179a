#pragma once

#include "process.hpp"
#include "system_proxy.hpp"

namespace veyra::platform {

// The desktop's proxy settings, the GSettings schema org.gnome.system.proxy
// that GNOME, GIO programs, WebKitGTK and Chromium follow, written with the
// `gsettings` tool. The switch is `mode` ("manual" or "none").
class GsettingsProxySettings final : public ProxySettings {
 public:
  explicit GsettingsProxySettings(ProcessLauncher& launcher) : launcher_(launcher) {}

  Result<void> write_enabled(bool enabled) override;
  Result<void> write_server(std::string_view host, std::uint16_t port) override;
  // GSettings tells its readers by itself.
  void notify_changed() override {}

 private:
  Result<void> set(std::string_view schema, std::string_view key, std::string value);

  ProcessLauncher& launcher_;
};

}  // namespace veyra::platform
