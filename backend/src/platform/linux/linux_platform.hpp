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
// `source_tree` is the one of a development or test build's program
// (source_tree.hpp), which alone may fall back to the source tree's core.
class LinuxPlatform {
 public:
  // Beside the state: the desktop's proxy keys as they read before the
  // switch-on, while the proxy is on.
  static constexpr const char* KEPT_PROXY_SETTINGS_FILE = "proxy-before-switch-on";

  // `proxy_tool`, when given, is run in place of the system's `gsettings`
  // (only the test build names one).
  explicit LinuxPlatform(const std::optional<SourceTree>& source_tree = std::nullopt,
                         std::optional<std::filesystem::path> proxy_tool = std::nullopt)
      : proxy_settings_(
            processes_, [this] { return saved_proxy_flag(paths_); },
            [this]() -> Result<std::filesystem::path> {
              auto data = paths_.app_data_dir();
              if (!data) return fail(data.error());
              return *data / KEPT_PROXY_SETTINGS_FILE;
            },
            std::move(proxy_tool)),
        core_executable_(linux_core_executable(source_tree)),
        services_{.paths = &paths_,
                  .processes = &processes_,
                  .port_probe = &port_probe_,
                  .proxy_settings = &proxy_settings_,
                  .uuids = &uuids_,
                  .core_executable = &core_executable_} {}
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform& services() { return services_; }

 private:
  LinuxPaths paths_;
  LinuxProcessLauncher processes_;
  LinuxPortProbe port_probe_;
  GsettingsProxySettings proxy_settings_;
  LinuxUuidSource uuids_;
  CoreExecutable core_executable_;
  Platform services_;
};

}  // namespace veyra::platform
