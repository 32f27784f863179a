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
// `source_tree` is the one of a development or test build's program
// (source_tree.hpp), which alone may fall back to the source tree's core.
class WindowsPlatform {
 public:
  explicit WindowsPlatform(const std::optional<SourceTree>& source_tree = std::nullopt)
      : proxy_settings_(processes_, paths_),
        core_executable_(windows_core_executable(source_tree)),
        services_{.paths = &paths_,
                  .processes = &processes_,
                  .port_probe = &port_probe_,
                  .proxy_settings = &proxy_settings_,
                  .uuids = &uuids_,
                  .core_executable = &core_executable_} {}
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  Platform& services() { return services_; }

 private:
  WindowsPaths paths_;
  WindowsProcessLauncher processes_;
  WindowsPortProbe port_probe_;
  RegProxySettings proxy_settings_;
  WindowsUuidSource uuids_;
  CoreExecutable core_executable_;
  Platform services_;
};

}  // namespace veyra::platform
