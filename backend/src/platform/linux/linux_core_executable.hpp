#pragma once

#include "core_process.hpp"

namespace veyra::platform {

// "mihomo", else "mihomo-linux-amd64-compatible"; a development build falls
// back to the source tree's backend/resources/mihomo.
const CoreExecutable& linux_core_executable();

}  // namespace veyra::platform
