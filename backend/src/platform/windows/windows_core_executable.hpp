#pragma once

#include <optional>

#include "core_process.hpp"

namespace veyra::platform {

// "mihomo.exe", else "mihomo-windows-amd64-compatible.exe"; with
// `source_tree`, the running program falls back to the source tree's
// resources\mihomo.exe only when it is run from the build folder it was
// built in.
CoreExecutable windows_core_executable(const std::optional<SourceTree>& source_tree = std::nullopt);

}  // namespace veyra::platform
