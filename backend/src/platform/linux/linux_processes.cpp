#include "linux/linux_processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "utf8_text.hpp"

extern char** environ;

namespace veyra::platform {
namespace {

std::string os_error_text(int error) { return std::system_category().message(error); }

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The attributes and file actions of one spawn, freed when done.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    // The child must not inherit the program's blocked or ignored signals.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }

  void null_device(int target) { posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_RDWR, 0); }
  void connect(int target, int fd) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }

  // Starts the program; answers its process id or the system's error number.
  std::expected<pid_t, int> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Whatever else the program has open stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> copies(args);
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, name.c_str(), &actions_, &attributes_, argv.data(), environ);
    if (error != 0) return std::unexpected(error);
    return pid;
  }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Blocking wait for a child, retried when a signal interrupts it.
std::expected<int, int> wait_for(pid_t pid, int options) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, options);
    if (done == pid) return status;
    if (done == 0) return std::unexpected(0);  // still running (WNOHANG)
    if (errno != EINTR) return std::unexpected(errno);
  }
}

class LinuxChildProcess final : public ChildProcess {
 public:
  explicit LinuxChildProcess(pid_t pid) : pid_(pid) {}

  Result<bool> has_ended() override {
    if (reaped_) return true;
    const auto status = wait_for(pid_, WNOHANG);
    if (status) {
      record(*status);
      return true;
    }
    if (status.error() == 0) return false;
    return fail(os_error_text(status.error()));
  }

  Result<void> terminate() override {
    // Once reaped the process id may belong to another process.
    if (reaped_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(os_error_text(errno));
    return {};
  }

  Result<int> wait() override {
    if (!reaped_) {
      const auto status = wait_for(pid_, 0);
      if (!status) return fail(os_error_text(status.error()));
      record(*status);
    }
    return exit_code_;
  }

 private:
  void record(int status) {
    reaped_ = true;
    exit_code_ = exit_code_of(status);
  }

  pid_t pid_;
  bool reaped_ = false;
  int exit_code_ = 0;
};

// Reads both pipes until each is closed, so neither can fill up and stall
// the child.
Result<void> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open = 2;
  std::array<char, 8192> buffer{};
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (count > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;  // closed (or unreadable): nothing more comes
        --open;
      }
    }
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> LinuxProcessLauncher::start_detached(const std::filesystem::path& program,
                                                                           const std::vector<std::string>& args) {
  SpawnSetup setup;
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) setup.null_device(stream);
  const auto pid = setup.spawn(program, args);
  if (!pid) return fail(os_error_text(pid.error()));
  return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChildProcess>(*pid));
}

Result<CapturedRun> LinuxProcessLauncher::run_captured(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) {
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  SpawnSetup setup;
  setup.null_device(STDIN_FILENO);
  setup.connect(STDOUT_FILENO, out_write.get());
  setup.connect(STDERR_FILENO, err_write.get());
  const auto pid = setup.spawn(program, args);
  if (!pid) return fail(os_error_text(pid.error()));
  out_write.reset();
  err_write.reset();

  std::string out;
  std::string err;
  const auto drained = drain(out_read.get(), err_read.get(), out, err);
  // Should reading have failed, a child still writing must not block the wait.
  out_read.reset();
  err_read.reset();
  const auto status = wait_for(*pid, 0);
  if (!drained) return fail(drained.error());
  if (!status) return fail(os_error_text(status.error()));
  return CapturedRun{exit_code_of(*status), decode_utf8_lossy(out), decode_utf8_lossy(err)};
}

}  // namespace veyra::platform
