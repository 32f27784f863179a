#include "windows/windows_core_executable.hpp"

#include "windows/windows_paths.hpp"

namespace veyra::platform {

CoreExecutable windows_core_executable(const std::optional<SourceTree>& source_tree) {
  const auto program = running_program_file();
  auto executable = core_executable_for(program ? *program : std::filesystem::path(),
                                        {"mihomo.exe", "mihomo-windows-amd64-compatible.exe"}, source_tree);
  // The build writes the tree with '/'; messages show it as Windows writes paths.
  executable.development_fallback.make_preferred();
  return executable;
}

}  // namespace veyra::platform
