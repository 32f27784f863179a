#pragma once

#include "process.hpp"

namespace veyra::platform {

// Processes through posix_spawn: no shell, every descriptor above the three
// standard streams closed in the child, default signal handling restored.
class LinuxProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> start_detached(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) override;
  Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) override;
};

}  // namespace veyra::platform
