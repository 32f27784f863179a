#pragma once

#include "paths.hpp"

namespace veyra::platform {

// The XDG base directories: application data in
// $XDG_DATA_HOME/com.veyra.desktop (~/.local/share/com.veyra.desktop when
// XDG_DATA_HOME is unset, empty or relative), resources beside the running
// program. Both are worked out anew at every call.
class LinuxPaths final : public PathResolver {
 public:
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
};

}  // namespace veyra::platform
