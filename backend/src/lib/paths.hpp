#pragma once

#include <filesystem>

#include "result.hpp"

namespace veyra {

// The shell's path resolver. Callers ask anew at every use, so a changed
// environment (or a test's temporary folder) is seen at once.
class PathResolver {
 public:
  virtual ~PathResolver() = default;
  // The per-user application-data folder, already joined with the identifier.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // The folder that holds the program's shipped resource files.
  virtual Result<std::filesystem::path> resource_dir() = 0;
};

}  // namespace veyra
