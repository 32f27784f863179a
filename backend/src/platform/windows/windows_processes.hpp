#pragma once

#include <string>
#include <vector>

#include "process.hpp"

namespace veyra::platform {

// Processes through CreateProcessW with CREATE_NO_WINDOW: no console window,
// no shell, only the standard streams inherited. Every child is put in one
// job object that the program holds until it ends, which kills whatever of
// its children still runs once the program is gone, however it ended; a
// child with a memory limit joins a job of its own limit, which refuses it
// more committed memory.
class WindowsProcessLauncher final : public ProcessLauncher {
 public:
  using ProcessLauncher::start_detached;
  Result<std::unique_ptr<ChildProcess>> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                                       const DetachedOptions& options) override;
  // A captured run also has a job of its own, which is ended whole when the
  // run outlives its limit.
  Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) override;
};

// The command line on which each argument reaches the child as one argument,
// unchanged, by the rules the C runtime and CommandLineToArgvW read it with:
// the program first, then each argument, quoted where it holds a blank, a tab
// or a quote (or is empty), with backslashes doubled only before a quote.
std::wstring windows_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace veyra::platform
