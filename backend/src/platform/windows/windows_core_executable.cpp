#include "windows/windows_core_executable.hpp"

namespace veyra::platform {

const CoreExecutable& windows_core_executable() {
  static const CoreExecutable executable{
      {"mihomo.exe", "mihomo-windows-amd64-compatible.exe"},
#ifdef VEYRA_DEVELOPMENT_RESOURCES_DIR
      std::filesystem::path(VEYRA_DEVELOPMENT_RESOURCES_DIR) / "mihomo.exe",
#else
      {},
#endif
  };
  return executable;
}

}  // namespace veyra::platform
