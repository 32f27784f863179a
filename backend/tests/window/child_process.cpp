/*
 * Starts test child processes with posix_spawnp and reads their standard output a line at a time,
 * and inspects other processes through /proc. A ChildProcess owns a pid and up to two pipe ends.
 * read_line fills buffer_ from the stdout pipe, polling against a deadline, and read_until and
 * run_program are built on it. running, wait_exit and stop each collect the exit status through
 * reap. The destructor and move assignment call stop first, so a child is ended and reaped before
 * its pid is dropped.
 */
#include "child_process.hpp"

#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace veyra::window_testing {

namespace {

using Clock = std::chrono::steady_clock;

// Copies environ into a sorted map, so an override replaces an inherited value by key. An override
// with an empty value erases the variable: {"WAYLAND_DISPLAY", ""} leaves the child without it.
// Entries with no '=' are dropped.
std::vector<std::string> merged_environment(const Environment& overrides) {
  Environment all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : overrides) {
    if (value.empty()) all.erase(key);
    else all[key] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
  return entries;
}

// The pointers point into texts and end with the terminating nullptr that spawn calls expect, so
// texts must stay alive and unchanged until the spawn returns.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Clamped at 0 so that a passed deadline makes poll return at once; a negative timeout would make
// poll wait forever.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  int out_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of the child except where dup2 places them as stdin or stdout.
  if (options.capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.capture_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (options.pipe_stdin) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // pointers needs writable strings, so argv is copied.
  auto args = argv;
  auto env = merged_environment(options.env);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  const int error = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copies of the child's ends. While the stdout write end stayed open here,
  // read would never see end of file after the child exits.
  if (options.capture_stdout) close(out_pipe[1]);
  if (options.pipe_stdin) close(in_pipe[0]);
  if (error != 0) {
    if (options.capture_stdout) close(out_pipe[0]);
    if (options.pipe_stdin) close(in_pipe[1]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
  }
  stdout_fd_ = out_pipe[0];
  stdin_fd_ = in_pipe[1];
}

ChildProcess::~ChildProcess() { stop(); }

// Members start at their defaults (-1 and empty), so the stop inside the assignment has nothing to
// end.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  stop();
  // other is left with -1 handles, so its destructor's stop neither signals nor closes anything.
  pid_ = std::exchange(other.pid_, -1);
  stdout_fd_ = std::exchange(other.stdout_fd_, -1);
  stdin_fd_ = std::exchange(other.stdin_fd_, -1);
  buffer_ = std::move(other.buffer_);
  exit_status_ = std::exchange(other.exit_status_, std::nullopt);
  return *this;
}

// A signal is stored negated: SIGKILL (9) gives -9.
void ChildProcess::reap(int status) { exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

bool ChildProcess::running() {
  // Once reaped, answers false without calling waitpid again. With WNOHANG, waitpid returns 0
  // while the child runs, and an error also counts as running.
  if (pid_ < 0 || exit_status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reap(status);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  // A timeout leaves exit_status_ empty, so the caller gets nullopt.
  wait_until([this] { return !running(); }, timeout);
  return exit_status_;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Buffered lines are served before reading more, so one read holding several lines feeds
    // several calls. The newline is dropped.
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    // After end of file, any trailing text with no newline stays in buffer_ and is not returned.
    if (stdout_fd_ < 0) return std::nullopt;
    pollfd waiting{stdout_fd_, POLLIN, 0};
    // A timeout or a poll error gives nullopt. A pipe whose writer has gone reports readiness, and
    // the read below then returns 0.
    if (poll(&waiting, 1, remaining_ms(deadline)) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = read(stdout_fd_, chunk, sizeof chunk);
    // End of file or a read error closes the pipe. The loop goes on so that lines already buffered
    // are still returned first.
    if (got <= 0) {
      close(stdout_fd_);
      stdout_fd_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> ChildProcess::read_until(const std::function<bool(const std::string&)>& wanted,
                                                    std::chrono::milliseconds timeout, std::vector<std::string>* seen) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Each line gets only what is left of the overall deadline, so the total wait stays within
    // timeout however many lines arrive.
    auto line = read_line(std::chrono::milliseconds(remaining_ms(deadline)));
    if (!line) return std::nullopt;
    if (seen != nullptr) seen->push_back(*line);
    if (wanted(*line)) return line;
  }
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::stop() {
  // stdin is closed first, so a child waiting for input can finish on its own.
  close_stdin();
  if (running()) {
    kill(pid_, SIGTERM);
    // SIGTERM gets a 3 s grace. After that SIGKILL and a blocking waitpid make sure the child is
    // reaped.
    if (!wait_until([this] { return !running(); }, 3s)) {
      kill(pid_, SIGKILL);
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) reap(status);
    }
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
  pid_ = -1;
}

// Each line may take up to timeout, and the exit then gets timeout again. A child that has not
// exited gets -1 here and is stopped by the destructor.
RunResult run_program(const std::vector<std::string>& argv, const Environment& env, std::chrono::milliseconds timeout) {
  ChildProcess child(argv, SpawnOptions{env, true, false});
  RunResult result;
  while (auto line = child.read_line(timeout)) result.out += *line + "\n";
  result.status = child.wait_exit(timeout).value_or(-1);
  return result;
}

std::string read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried. Any other error clears text, so a partial read
    // still answers "".
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      text.clear();
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

bool process_alive(pid_t pid) {
  // Signal 0 only checks that the pid exists and may be signalled.
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // A zombie has ended; only its parent has not collected it yet.
  const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name in stat is in parentheses and may itself hold ')' or spaces, so the last ')'
  // is used. The state letter is two characters later: "12 (core) Z …" gives 'Z'. A stat that
  // cannot be read counts as alive.
  const auto close_paren = text.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= text.size() || text[close_paren + 2] != 'Z';
}

std::vector<pid_t> processes_with_argument(const std::string& argument) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are processes, which also makes the stoi below safe.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_proc_file(entry.path() / "cmdline");
    std::size_t start = 0;
    while (start < cmdline.size()) {
      const std::size_t end = cmdline.find('\0', start);
      // Arguments are separated by NULs, and a match must be a whole argument. When no NUL is
      // left, substr takes the rest. The break counts each process at most once.
      if (cmdline.substr(start, end - start) == argument) {
        const auto pid = static_cast<pid_t>(std::stoi(name));
        if (process_alive(pid)) found.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return found;
}

}  // namespace veyra::window_testing
