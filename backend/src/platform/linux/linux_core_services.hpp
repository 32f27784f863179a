#pragma once

#include "application.hpp"
#include "linux/gsettings_proxy_settings.hpp"
#include "linux/linux_core_executable.hpp"
#include "linux/linux_port_probe.hpp"
#include "linux/linux_processes.hpp"

namespace veyra::platform {

// The Linux services of core control, the port search and the proxy switch,
// living as long as the program; `install` hands them to the Platform.
struct LinuxCoreServices {
  LinuxProcessLauncher processes;
  LinuxPortProbe port_probe;
  GsettingsProxySettings proxy_settings{processes};

  void install(Platform& platform) {
    platform.processes = &processes;
    platform.port_probe = &port_probe;
    platform.proxy_settings = &proxy_settings;
    platform.core_executable = &linux_core_executable();
  }
};

}  // namespace veyra::platform
