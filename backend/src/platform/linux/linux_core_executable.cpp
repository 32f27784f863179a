/*
 * Finds the core program from the running program's path, read through /proc/self/exe, passing an
 * empty path when that link cannot be read.
 */
#include "linux/linux_core_executable.hpp"

#include <system_error>

namespace veyra::platform {

CoreExecutable linux_core_executable(const std::optional<SourceTree>& source_tree) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return core_executable_for(error ? std::filesystem::path() : program, {"mihomo", "mihomo-linux-amd64-compatible"}, source_tree);
}

}  // namespace veyra::platform
