#pragma once

#include <optional>

#include "core_process.hpp"

namespace veyra::platform {

// "mihomo", else "mihomo-linux-amd64-compatible"; with `source_tree`, the
// running program falls back to the source tree's resources/mihomo only when
// it is run from the build folder it was built in.
CoreExecutable linux_core_executable(const std::optional<SourceTree>& source_tree = std::nullopt);

}  // namespace veyra::platform
