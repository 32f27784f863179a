#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "result.hpp"

namespace veyra {

// A child process the program started. Destroying the object only releases
// it: a process that still runs keeps running.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Whether the process has ended, without waiting for it.
  virtual Result<bool> has_ended() = 0;
  // Ends the process at once; one that has already ended is no failure.
  virtual Result<void> terminate() = 0;
  // Waits, with no limit, until the process has ended; answers its exit code.
  virtual Result<int> wait() = 0;
};

// The whole output of a program that ran to its end, decoded as UTF-8 with
// invalid sequences replaced by U+FFFD.
struct CapturedRun {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// Starts programs without a console window and without a shell: each
// argument reaches the program as one argument, unchanged. A program name
// without a folder is looked up the platform's usual way. Failures carry the
// operating system's error text.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `program` with all three standard streams on the null device.
  virtual Result<std::unique_ptr<ChildProcess>> start_detached(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args) = 0;
  // Runs `program` with its input on the null device and waits until it has
  // ended and both output streams are closed.
  virtual Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};

}  // namespace veyra
