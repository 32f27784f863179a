#pragma once

#include "paths.hpp"

namespace veyra::platform {

// The XDG base directories: application data in
// $XDG_DATA_HOME/com.veyra.desktop (~/.local/share/com.veyra.desktop when
// XDG_DATA_HOME is unset, empty or relative); resources as
// resource_dir_of_program finds them for the running program. Both are
// worked out anew at every call.
class LinuxPaths final : public PathResolver {
 public:
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
};

// The resource folder of the program file `program`: in an installed tree
// the folder the install made for it (lib/veyra beside bin), found from the
// program's own folder so that the tree may lie anywhere; else, as in a build
// folder, the program's own folder.
std::filesystem::path resource_dir_of_program(const std::filesystem::path& program);

}  // namespace veyra::platform
