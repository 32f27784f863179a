#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace veyra {

class CoreOutput;

// How a process ended: its exit status, or the signal that ended it (on
// Linux; a Windows process always has an exit status, the full 32 bits).
struct ProcessEnd {
  std::int64_t exit_status = 0;
  std::string signal;  // "SIGKILL"; empty when the process exited
  bool operator==(const ProcessEnd&) const = default;
};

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
  // How the process ended, once has_ended or wait has seen it end.
  virtual std::optional<ProcessEnd> end() const = 0;
};

// What a detached child is started with besides its arguments.
struct DetachedOptions {
  // Receives the child's standard output and standard error, both on one
  // pipe; without it they go to the null device.
  std::shared_ptr<CoreOutput> output;
  // The most private writable memory the child may map, in bytes; 0 for no
  // limit. A child that asks for more is refused the memory and, being a Go
  // program, ends with its runtime's "out of memory".
  std::uint64_t memory_limit = 0;
};

// The whole output of a program that ran to its end, decoded as UTF-8 with
// invalid sequences replaced by U+FFFD.
struct CapturedRun {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// The text of a time limit: whole seconds as seconds, anything else in
// milliseconds.
inline std::string time_limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " 秒";
  return std::to_string(limit.count()) + " 毫秒";
}

// The failure of a run that outlived its time limit and was ended.
inline std::string run_timed_out(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  return program.filename().string() + " 运行超过 " + time_limit_text(limit) + "，已被终止";
}

// Starts programs without a console window and without a shell: each
// argument reaches the program as one argument, unchanged. A program name
// without a folder is looked up the platform's usual way. Failures carry the
// operating system's error text.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `program` with its input on the null device and its output where
  // `options` says.
  virtual Result<std::unique_ptr<ChildProcess>> start_detached(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args,
                                                               const DetachedOptions& options) = 0;
  // With the output on the null device and no limit.
  Result<std::unique_ptr<ChildProcess>> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return start_detached(program, args, DetachedOptions{});
  }
  // Runs `program` with its input on the null device and waits until it has
  // ended and both output streams are closed, for at most `limit`: past it
  // the program and what it started are ended, and the run fails with
  // `run_timed_out`.
  virtual Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit) = 0;
};

}  // namespace veyra
