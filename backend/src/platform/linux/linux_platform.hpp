#pragma once

#include <filesystem>
#include <optional>

#include "application.hpp"
#include "gsettings_proxy_settings.hpp"
#include "linux_core_executable.hpp"
#include "linux_paths.hpp"
#include "linux_port_probe.hpp"
#include "linux_processes.hpp"
#include "linux_uuid.hpp"
#include "state_file.hpp"

namespace veyra::platform {

// Every operating-system service of this platform, owned in one place for the
// life of the program; `services` hands them to the program's logic.
class LinuxPlatform {
 public:
  // `proxy_tool`, when given, is run in place of the system's `gsettings`
  // (only the test build names one).
  explicit LinuxPlatform(std::optional<std::filesystem::path> proxy_tool = std::nullopt)
      : proxy_settings_(
            processes_, [this] { return saved_proxy_flag(paths_); }, std::move(proxy_tool)),
        services_{.paths = &paths_,
                  .processes = &processes_,
                  .port_probe = &port_probe_,
                  .proxy_settings = &proxy_settings_,
                  .uuids = &uuids_,
                  .core_executable = &linux_core_executable()} {}
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform& services() { return services_; }

 private:
  LinuxPaths paths_;
  LinuxProcessLauncher processes_;
  LinuxPortProbe port_probe_;
  GsettingsProxySettings proxy_settings_;
  LinuxUuidSource uuids_;
  Platform services_;
};

}  // namespace veyra::platform
