/*
 * Finds a system program in the fixed folders: the first regular, executable file of that name, or
 * an error naming every folder searched.
 */
#include "linux/system_programs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace veyra::platform {

Result<std::filesystem::path> find_system_program(std::string_view name) {
  std::string searched;
  for (const auto folder : SYSTEM_PROGRAM_FOLDERS) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    struct stat info {};
    // A folder entry that is a directory, or lacks execute permission for this process, is passed
    // over.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    searched += (searched.empty() ? "" : "、") + std::string(folder);
  }
  return fail("找不到 " + std::string(name) + "（" + searched + " 中都没有）");
}

}  // namespace veyra::platform
