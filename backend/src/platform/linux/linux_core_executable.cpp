#include "linux/linux_core_executable.hpp"

#include <system_error>

namespace veyra::platform {

std::filesystem::path development_fallback_for(const std::filesystem::path& program) {
  std::error_code error;
  if (!std::filesystem::equivalent(program.parent_path(), VEYRA_BUILD_FOLDER, error)) return {};
  return std::filesystem::path(VEYRA_DEVELOPMENT_RESOURCES_DIR) / "mihomo";
}

const CoreExecutable& linux_core_executable() {
  static const CoreExecutable executable = [] {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return CoreExecutable{{"mihomo", "mihomo-linux-amd64-compatible"},
                          error ? std::filesystem::path() : development_fallback_for(program)};
  }();
  return executable;
}

}  // namespace veyra::platform
