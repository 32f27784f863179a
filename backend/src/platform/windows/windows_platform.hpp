#pragma once

#include "application.hpp"
#include "windows/reg_proxy_settings.hpp"
#include "windows/windows_core_executable.hpp"
#include "windows/windows_paths.hpp"
#include "windows/windows_port_probe.hpp"
#include "windows/windows_processes.hpp"
#include "windows/windows_uuid.hpp"

namespace veyra::platform {

// Every operating-system service of this platform, owned in one place for the
// life of the program; `services` hands them to the program's logic.
class WindowsPlatform {
 public:
  WindowsPlatform()
      : proxy_settings_(processes_, paths_),
        services_{.paths = &paths_,
                  .processes = &processes_,
                  .port_probe = &port_probe_,
                  .proxy_settings = &proxy_settings_,
                  .uuids = &uuids_,
                  .core_executable = &windows_core_executable()} {}
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  Platform& services() { return services_; }

 private:
  WindowsPaths paths_;
  WindowsProcessLauncher processes_;
  WindowsPortProbe port_probe_;
  RegProxySettings proxy_settings_;
  WindowsUuidSource uuids_;
  Platform services_;
};

}  // namespace veyra::platform
