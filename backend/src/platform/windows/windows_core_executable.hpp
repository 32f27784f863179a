#pragma once

#include "core_process.hpp"

namespace veyra::platform {

// "mihomo.exe", else "mihomo-windows-amd64-compatible.exe"; a development
// build falls back to the source tree's backend/resources/mihomo.exe.
const CoreExecutable& windows_core_executable();

}  // namespace veyra::platform
