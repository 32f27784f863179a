#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veyra::window_testing {

using namespace std::chrono_literals;

// The environment a child starts with: this process's own, with overrides
// (an empty value removes the variable).
using Environment = std::map<std::string, std::string>;

struct SpawnOptions {
  Environment env;
  bool capture_stdout = false;  // read it with read_line
  bool pipe_stdin = false;      // closed by close_stdin or when the child is stopped
};

// A child process of a test whose standard output the test reads line by line
// (the harness's Process keeps its output in a log). It never outlives the
// object: the destructor terminates it (then kills it) and reaps it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status once the child ends within `timeout`; -signal when a
  // signal ended it.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The next line of standard output within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Reads lines until one satisfies `wanted`; every line read lands in `seen`.
  std::optional<std::string> read_until(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout,
                                        std::vector<std::string>* seen = nullptr);
  void close_stdin();
  void stop();

 private:
  void reap(int status);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  std::string buffer_;
  std::optional<int> exit_status_;
};

// Runs a program to its end and answers its exit status and standard output.
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult run_program(const std::vector<std::string>& argv, const Environment& env, std::chrono::milliseconds timeout = 10s);

bool process_alive(pid_t pid);

// A file under /proc, or "" when it cannot be read: a process may end between
// the open and the read, and the read then fails (ESRCH), which a stream
// would turn into an exception.
std::string read_proc_file(const std::filesystem::path& path);

// The running processes whose command line holds `argument` as one of its
// arguments: a core started with a test's configuration file, for one.
std::vector<pid_t> processes_with_argument(const std::string& argument);

}  // namespace veyra::window_testing
