#include "linux/linux_core_executable.hpp"

namespace veyra::platform {

const CoreExecutable& linux_core_executable() {
  static const CoreExecutable executable{
      {"mihomo", "mihomo-linux-amd64-compatible"},
      std::filesystem::path(VEYRA_DEVELOPMENT_RESOURCES_DIR) / "mihomo",
  };
  return executable;
}

}  // namespace veyra::platform
