#pragma once

#include <optional>

#include "core_process.hpp"

namespace veyra::platform {

// The source tree of a build that asks for it (VEYRA_SOURCE_TREE_CORE: the
// development and test builds), which CMake gives only to the programs of
// the build folder; none for every other program, which then holds no path
// of the machine it was built on. Included only by such a program's own
// source.
inline std::optional<SourceTree> built_in_source_tree() {
#if defined(VEYRA_SOURCE_TREE_BUILD_FOLDER) && defined(VEYRA_SOURCE_TREE_RESOURCES)
  return SourceTree{VEYRA_SOURCE_TREE_BUILD_FOLDER, VEYRA_SOURCE_TREE_RESOURCES};
#else
  return std::nullopt;
#endif
}

}  // namespace veyra::platform
