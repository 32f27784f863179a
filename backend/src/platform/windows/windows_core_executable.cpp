#include "windows/windows_core_executable.hpp"

namespace veyra::platform {

const CoreExecutable& windows_core_executable() {
  static const CoreExecutable executable{
      {"mihomo.exe", "mihomo-windows-amd64-compatible.exe"},
      // The build writes it with '/'; messages show it as Windows writes paths.
      (std::filesystem::path(VEYRA_DEVELOPMENT_RESOURCES_DIR) / "mihomo.exe").make_preferred(),
  };
  return executable;
}

}  // namespace veyra::platform
