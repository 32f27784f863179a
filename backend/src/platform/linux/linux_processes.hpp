#pragma once

#include <memory>

#include "process.hpp"

namespace veyra::platform {

class LaunchThread;

// Processes without a shell, every descriptor above the three standard
// streams closed in the child and default signal handling restored.
//
// A detached child (the core) runs in a session of its own, so the signals of
// the terminal that started the program (Ctrl+C, a hang-up) never reach it,
// and it is killed when the program dies, however it dies. Linux sends that
// parent-death signal when the thread that started the child ends, so every
// detached child is started from one thread that lives as long as the
// launcher. Its output, when asked for, is read by a thread of its own until
// the pipe closes. Captured runs (short tools) go through posix_spawn, each in a
// process group of its own, which is killed whole when the run outlives its
// limit.
class LinuxProcessLauncher final : public ProcessLauncher {
 public:
  LinuxProcessLauncher();
  ~LinuxProcessLauncher() override;
  LinuxProcessLauncher(const LinuxProcessLauncher&) = delete;
  LinuxProcessLauncher& operator=(const LinuxProcessLauncher&) = delete;

  using ProcessLauncher::start_detached;
  Result<std::unique_ptr<ChildProcess>> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                                       const DetachedOptions& options) override;
  Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) override;

 private:
  std::unique_ptr<LaunchThread> launch_thread_;
};

}  // namespace veyra::platform
