#pragma once

#include "paths.hpp"

namespace veyra::platform {

// The user's roaming application-data folder (the known folder
// RoamingAppData) joined with com.veyra.desktop; resources beside the
// running program. Both are asked of the system anew at every call.
class WindowsPaths final : public PathResolver {
 public:
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
};

// The running program's own file, asked of the system.
Result<std::filesystem::path> running_program_file();

}  // namespace veyra::platform
