#pragma once

#include <filesystem>

#include "core_process.hpp"

namespace veyra::platform {

// "mihomo", else "mihomo-linux-amd64-compatible"; the running program falls
// back to the source tree's backend/resources/mihomo only when it is run from
// the build folder it was built in.
const CoreExecutable& linux_core_executable();

// The source tree's core for a program file in the build folder; empty for a
// program anywhere else (installed, copied), which names no path of the
// machine it was built on.
std::filesystem::path development_fallback_for(const std::filesystem::path& program);

}  // namespace veyra::platform
