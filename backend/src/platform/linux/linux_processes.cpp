#include "linux/linux_processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "core_output.hpp"
#include "linux/linux_descriptor.hpp"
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

std::string signal_name(int signal_number) {
  if (const char* name = ::sigabbrev_np(signal_number)) return std::string("SIG") + name;
  return "signal " + std::to_string(signal_number);
}

ProcessEnd end_of(int status) {
  if (WIFSIGNALED(status)) return ProcessEnd{128 + WTERMSIG(status), signal_name(WTERMSIG(status))};
  return ProcessEnd{exit_code_of(status), ""};
}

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
    posix_spawnattr_setflags(&attributes_, flags_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }

  // The child leads a process group of its own, so it can be ended together
  // with whatever it starts.
  void own_process_group() {
    posix_spawnattr_setpgroup(&attributes_, 0);
    flags_ |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributes_, flags_);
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
  short flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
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

  std::optional<ProcessEnd> end() const override {
    if (!reaped_) return std::nullopt;
    return end_;
  }

 private:
  void record(int status) {
    reaped_ = true;
    exit_code_ = exit_code_of(status);
    end_ = end_of(status);
  }

  pid_t pid_;
  bool reaped_ = false;
  int exit_code_ = 0;
  ProcessEnd end_;
};

// Reads the child's output pipe until every writer has closed it, on a thread
// of its own that owns the descriptor, so a child that writes much never waits
// for the program.
void read_output(int fd, std::shared_ptr<CoreOutput> output) {
  std::thread([fd, output = std::move(output)] {
    Descriptor pipe(fd);
    std::array<char, 16384> buffer{};
    for (;;) {
      const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
      if (count > 0) output->feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
      else if (count == 0 || errno != EINTR) break;
    }
    output->close();
  }).detach();
}

using Clock = std::chrono::steady_clock;

// The milliseconds left until `deadline`, rounded up, never below zero.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

// Reads both pipes until each is closed, so neither can fill up and stall
// the child; false when `deadline` came first.
Result<bool> drain(int out_fd, int err_fd, std::string& out, std::string& err, Clock::time_point deadline) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open = 2;
  std::array<char, 8192> buffer{};
  while (open > 0) {
    const int ready = ::poll(fds.data(), fds.size(), milliseconds_until(deadline));
    if (ready == 0) return false;
    if (ready < 0) {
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
  return true;
}

// Reaps the child once it has ended; false when `deadline` came first.
Result<std::optional<int>> reap_before(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const auto status = wait_for(pid, WNOHANG);
    if (status) return std::optional<int>(*status);
    if (status.error() != 0) return fail(os_error_text(status.error()));
    if (Clock::now() >= deadline) return std::optional<int>();
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

// Ends a captured run's child and everything in its process group, and reaps it.
void end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)wait_for(pid, 0);
}

// The program's path as posix_spawnp would find it: a name without a folder
// is looked up on PATH, the first executable file winning.
std::string program_path(const std::filesystem::path& program) {
  const std::string name = program.string();
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/bin:/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;  // execve then fails with the system's own text
}

// After fork, in the child: only async-signal-safe calls until execve.
// The descriptors and limit a detached child starts with.
struct ChildSetup {
  int null_fd;
  int output_fd;  // standard output and standard error
  int error_fd;   // reports a failed execve to the parent
  unsigned int max_fd;
  std::uint64_t memory_limit;
};

[[noreturn]] void report_and_exit(int error_fd) {
  const int error = errno;
  (void)!::write(error_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void become_detached(pid_t parent, const ChildSetup& setup, const char* path, char* const argv[]) {
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have died before the signal was asked for.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &default_action, nullptr);
  ::dup2(setup.null_fd, STDIN_FILENO);
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) ::dup2(setup.output_fd, stream);
  // The data limit counts the private writable mappings a Go heap grows by,
  // not the address space its runtime reserves up front.
  if (setup.memory_limit != 0) {
    const rlimit limit{setup.memory_limit, setup.memory_limit};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) report_and_exit(setup.error_fd);
  }
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (unsigned int fd = 3; fd < setup.max_fd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  ::execve(path, argv, environ);
  report_and_exit(setup.error_fd);
}

struct Forked {
  pid_t pid;
  int output_fd;  // the reading end of the output pipe, or -1
};

// Forks and execs one detached child; answers its process id or the system's
// error number (that of execve when the program could not be run).
std::expected<Forked, int> fork_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const DetachedOptions& options) {
  std::string path = program_path(program);
  std::string name = program.string();
  std::vector<std::string> copies(args);
  std::vector<char*> argv{name.data()};
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return std::unexpected(errno);
  std::array<int, 2> report{-1, -1};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  Descriptor report_read(report[0]);
  Descriptor report_write(report[1]);
  Descriptor output_read;
  Descriptor output_write;
  if (options.output) {
    std::array<int, 2> output{-1, -1};
    if (::pipe2(output.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
    output_read = Descriptor(output[0]);
    output_write = Descriptor(output[1]);
  }
  rlimit limit{};
  const unsigned int max_fd =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<unsigned int>(limit.rlim_cur) : 65536;

  const ChildSetup setup{null_device.get(), options.output ? output_write.get() : null_device.get(), report_write.get(), max_fd,
                         options.memory_limit};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) become_detached(parent, setup, path.c_str(), argv.data());
  report_write.reset();
  output_write.reset();

  // The report pipe closes unread when execve succeeds.
  int child_error = 0;
  ssize_t count = 0;
  do count = ::read(report_read.get(), &child_error, sizeof child_error);
  while (count < 0 && errno == EINTR);
  if (count == static_cast<ssize_t>(sizeof child_error)) {
    (void)wait_for(pid, 0);
    return std::unexpected(child_error);
  }
  return Forked{pid, output_read.release()};
}

}  // namespace

// The one thread detached children are started from; it runs one piece of
// work at a time for whichever thread asks.
class LaunchThread {
 public:
  LaunchThread() : thread_([this] { serve(); }) {}
  ~LaunchThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  LaunchThread(const LaunchThread&) = delete;
  LaunchThread& operator=(const LaunchThread&) = delete;

  void run(const std::function<void()>& work) {
    std::lock_guard caller(callers_);
    std::unique_lock lock(mutex_);
    work_ = &work;
    wake_.notify_all();
    wake_.wait(lock, [this] { return work_ == nullptr; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || work_ != nullptr; });
      if (work_ == nullptr) return;
      (*work_)();
      work_ = nullptr;
      wake_.notify_all();
    }
  }

  std::mutex callers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* work_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

LinuxProcessLauncher::LinuxProcessLauncher() : launch_thread_(std::make_unique<LaunchThread>()) {}

LinuxProcessLauncher::~LinuxProcessLauncher() = default;

Result<std::unique_ptr<ChildProcess>> LinuxProcessLauncher::start_detached(const std::filesystem::path& program,
                                                                           const std::vector<std::string>& args,
                                                                           const DetachedOptions& options) {
  std::expected<Forked, int> forked = std::unexpected(0);
  launch_thread_->run([&] { forked = fork_detached(program, args, options); });
  if (!forked) return fail(os_error_text(forked.error()));
  if (forked->output_fd >= 0) read_output(forked->output_fd, options.output);
  return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChildProcess>(forked->pid));
}

Result<CapturedRun> LinuxProcessLauncher::run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                                       std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Descriptor out_read(out_pipe[0]);
  Descriptor out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Descriptor err_read(err_pipe[0]);
  Descriptor err_write(err_pipe[1]);

  SpawnSetup setup;
  setup.own_process_group();
  setup.null_device(STDIN_FILENO);
  setup.connect(STDOUT_FILENO, out_write.get());
  setup.connect(STDERR_FILENO, err_write.get());
  const auto pid = setup.spawn(program, args);
  if (!pid) return fail(os_error_text(pid.error()));
  out_write.reset();
  err_write.reset();

  std::string out;
  std::string err;
  const auto drained = drain(out_read.get(), err_read.get(), out, err, deadline);
  // Should reading have failed, a child still writing must not block the wait.
  out_read.reset();
  err_read.reset();
  if (drained && !*drained) {
    end_group(*pid);
    return fail(run_timed_out(program, limit));
  }
  const auto status = reap_before(*pid, deadline);
  if (status && !*status) {
    end_group(*pid);
    return fail(run_timed_out(program, limit));
  }
  if (!drained) return fail(drained.error());
  if (!status) return fail(status.error());
  return CapturedRun{exit_code_of(**status), decode_utf8_lossy(out), decode_utf8_lossy(err)};
}

}  // namespace veyra::platform
