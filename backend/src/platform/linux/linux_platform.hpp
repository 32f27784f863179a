#pragma once

#include "application.hpp"
#include "linux/linux_core_services.hpp"
#include "linux/linux_paths.hpp"
#include "linux/linux_uuid.hpp"

namespace veyra::platform {

// Every operating-system service of this platform, owned in one place for the
// life of the program; `services` hands them to the program's logic.
class LinuxPlatform {
 public:
  LinuxPlatform() {
    services_.paths = &paths_;
    services_.uuids = &uuids_;
    core_.install(services_);
  }
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform& services() { return services_; }

 private:
  LinuxPaths paths_;
  LinuxUuidSource uuids_;
  LinuxCoreServices core_;
  Platform services_;
};

}  // namespace veyra::platform
