// Start-up benchmark: exec -> page ready, and memory (PSS of the program and
// every process it started, 3 s after ready), for the program against the bare
// web-view window, in interleaved runs on a private Xvfb display. "cold" runs
// start from empty home, cache and data folders each time; "warm" runs reuse
// folders that one unmeasured run has filled. Optionally the bridge's round
// trip of app_version, measured inside the page.
//
//   veyra_startup_bench --program build/veyra-bench --baseline build/veyra_bare_window
//                       [--runs 5] [--roundtrips 1000]
//
// Prints one line per figure, "<key> <program median> <baseline median>", for
// scripts/bench.sh's table; each run's figures go to standard error.
//
// Run it under a session bus of its own (scripts/bench.sh does).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The bench's own environment: Folders::env and start_display copy it, so children inherit it
// apart from the overrides.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Uses the same monotonic clock the ready probe reports, so the child's stamp minus the start
// stamp is the exec-to-ready span, and a wall-clock jump cannot skew it.
long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// pid of the started process, and the read end of its stdout pipe, or -1 when output is not
// captured.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// argv and envp are arrays of pointers into strings that must live until posix_spawnp returns, so
// env_text keeps the "KEY=VALUE" texts. The pipe is O_CLOEXEC, so only the copy placed on stdout
// by dup2 reaches the child. The child's stderr always goes to /dev/null. A spawn failure ends the
// bench with status 2.
Child spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, bool capture) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (capture) {
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno,
  // hence strerror(error).
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read() report end of file once the child's side is closed.
  // Otherwise the readers would only stop at their time limit.
  if (capture) close(fds[1]);
  if (error != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
    std::exit(2);
  }
  return Child{pid, fds[0]};
}

// Reads "ready <ns>" from the child's output, or nothing within `limit`.
std::optional<long long> read_ready(int fd, std::chrono::milliseconds limit) {
  // Output may arrive split across reads, so bytes gather in buffer and only complete lines are
  // looked at; lines without the prefix are dropped. End of file or a read error means no report
  // will come. Example: reads "rea" then "dy 1500\n" give 1500.
  std::string buffer;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd entry{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // At least 1 ms, so a remainder that rounds down to 0 still blocks briefly instead of
    // spinning.
    if (poll(&entry, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
    // Each pass takes the text before the first newline and then erases it with the newline. A
    // trailing partial line waits for the next read.
    for (std::size_t line_end; (line_end = buffer.find('\n')) != std::string::npos; buffer.erase(0, line_end + 1)) {
      const std::string line = buffer.substr(0, line_end);
      if (line.starts_with("ready ")) return std::stoll(line.substr(6));
    }
  }
  return std::nullopt;
}

// Reads the next line that starts with `prefix`, within `limit`.
std::optional<std::string> read_line(int fd, const std::string& prefix, std::chrono::milliseconds limit) {
  // Same line assembly as read_ready, but poll waits a fixed 100 ms, so the deadline is checked at
  // least that often. The answer is the rest of the line after the prefix.
  std::string buffer;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t line_end; (line_end = buffer.find('\n')) != std::string::npos; buffer.erase(0, line_end + 1)) {
      const std::string line = buffer.substr(0, line_end);
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
  }
  return std::nullopt;
}

// Builds a parent-to-children map from every numeric /proc entry, then walks it breadth-first from
// root: the root comes first, then its children, then theirs. A process that vanishes before its
// stat is read gives an empty text and is skipped by the npos check.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    // The command name in parentheses may contain spaces or ')', so fields are read after the last
    // ')'. Adding 2 skips ") " and lands on the state letter, which is followed by the parent pid.
    std::istringstream rest(text.substr(close_paren + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  // out grows while it is walked, so an index is used instead of iterators, which push_back would
  // invalidate.
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (pid_t child : children[out[i]]) out.push_back(child);
  return out;
}

// PSS and private memory (USS) in KiB, summed over the process and everything
// it started. PSS shares each library page among every process on the
// machine that maps it, so it falls while other WebKit programs run; the
// private figure leaves the shared pages out and moves less.
struct Memory {
  long long pss_kib = 0;
  long long private_kib = 0;
};

// Sums smaps_rollup over the tree; a process already gone has no readable file and adds nothing.
// The values are in kB, and stoll skips the leading spaces and stops at " kB". Example:
// Private_Clean 100 plus Private_Dirty 400 gives 500 KiB private.
Memory memory_of(pid_t root) {
  Memory total;
  for (pid_t pid : descendants(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) total.pss_kib += std::stoll(line.substr(4));
      else if (line.starts_with("Private_Clean:")) total.private_kib += std::stoll(line.substr(14));
      else if (line.starts_with("Private_Dirty:")) total.private_kib += std::stoll(line.substr(14));
    }
  }
  return total;
}

// The tree is listed before any signal, since children whose root has exited are no longer found
// under it. SIGTERM goes to the root, and waitpid is polled every 50 ms, 50 times, about 2.5 s.
// After that come SIGKILL and a blocking wait. Finally each descendant from the list gets SIGKILL.
void stop_tree(pid_t root) {
  const auto all = descendants(root);
  kill(root, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (waitpid(root, &status, WNOHANG) == root) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (i == 49) {
      kill(root, SIGKILL);
      waitpid(root, &status, 0);
    }
  }
  for (pid_t pid : all)
    if (pid != root) kill(pid, SIGKILL);
}

// A per-run home. env copies the bench's environment and points DISPLAY at Xvfb. It removes
// WAYLAND_DISPLAY so the X display is the only one offered. It places HOME and the XDG cache,
// config, data and runtime folders under home, and sets GSETTINGS_BACKEND to memory so settings
// stay off disk.
struct Folders {
  fs::path home;
  std::map<std::string, std::string> env(const std::string& display) const {
    std::map<std::string, std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      const auto eq = text.find('=');
      if (eq != std::string::npos) out[text.substr(0, eq)] = text.substr(eq + 1);
    }
    out["DISPLAY"] = display;
    out.erase("WAYLAND_DISPLAY");
    out["HOME"] = home.string();
    out["XDG_CACHE_HOME"] = (home / ".cache").string();
    out["XDG_CONFIG_HOME"] = (home / ".config").string();
    out["XDG_DATA_HOME"] = (home / ".local/share").string();
    out["XDG_RUNTIME_DIR"] = (home / "runtime").string();
    out["GSETTINGS_BACKEND"] = "memory";
    return out;
  }
};

// Removes any earlier folder of this name, so every call starts empty. The runtime folder gets
// owner-only permissions, as XDG_RUNTIME_DIR requires.
Folders make_folders(const fs::path& root, const std::string& name) {
  Folders folders{root / name};
  fs::remove_all(folders.home);
  fs::create_directories(folders.home / "runtime");
  fs::permissions(folders.home / "runtime", fs::perms::owner_all);
  return folders;
}

// ready_ms is exec to ready; the memory figures are in MiB, taken 3 s after ready.
struct Sample {
  double ready_ms = 0;
  double pss_mib = 0;
  double private_mib = 0;
};

// The clock starts before spawn, so the span includes exec. Example: start 1,000,000,000 ns and
// ready 1,850,000,000 ns give 850 ms. Memory is read 3 s after ready, and the tree is stopped
// whether or not a report came.
std::optional<Sample> run_once(const std::string& program, const Folders& folders, const std::string& display) {
  const long long started = now_ns();
  Child child = spawn({program}, folders.env(display), true);
  const auto ready = read_ready(child.out, std::chrono::seconds(60));
  std::optional<Sample> sample;
  if (ready) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Memory memory = memory_of(child.pid);
    sample = Sample{static_cast<double>(*ready - started) / 1e6, static_cast<double>(memory.pss_kib) / 1024.0,
                    static_cast<double>(memory.private_kib) / 1024.0};
  } else {
    std::fprintf(stderr, "%s: no ready report within 60 s\n", program.c_str());
  }
  stop_tree(child.pid);
  close(child.out);
  return sample;
}

// Sorts a copy and takes the middle value, or the mean of the two middle values for an even count;
// an empty series gives 0. Example: {3, 1, 2, 10} sorts to 1 2 3 10 and gives 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Rounds p·(n−1) to the nearest index. With 1000 values and p 0.99, 989.01 plus 0.5 truncates to
// 989, the 990th smallest value. An empty series gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// roundtrips 0 skips the round-trip measure.
struct Options {
  std::string program, baseline;
  int runs = 5;
  int roundtrips = 0;
};

// Flags are read in key-value pairs, and an unknown key is skipped together with its value. A last
// flag without a value is ignored, and stoi throws on a count that is not a number. Without
// --program or --baseline the bench exits with status 2.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--program") options.program = value;
    else if (key == "--baseline") options.baseline = value;
    else if (key == "--runs") options.runs = std::stoi(value);
    else if (key == "--roundtrips") options.roundtrips = std::stoi(value);
  }
  if (options.program.empty() || options.baseline.empty()) {
    std::fprintf(stderr, "usage: %s --program P --baseline B [--runs N] [--roundtrips N]\n", argv[0]);
    std::exit(2);
  }
  return options;
}

// With -displayfd, Xvfb picks a free display and writes its number and a newline to the given
// descriptor, so "99\n" becomes ":99". The write end is inherited on purpose. The parent closes
// its own copy so the read ends at end of file if Xvfb exits before writing.
std::pair<pid_t, std::string> start_display() {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string fd_text = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return {pid, ":" + number};
}

// One figure for scripts/bench.sh's table: "<key> <program median> <baseline median>".
void print_figure(const char* key, const std::vector<double>& program, const std::vector<double>& baseline) {
  std::printf("%s %.3f %.3f\n", key, median(program), median(baseline));
}

// The round trips of app_version in one program, in ms each; empty when it did not answer.
std::vector<double> round_trips(const std::string& program, const fs::path& root, const std::string& name,
                                const std::string& display, int count) {
  // Uses a fresh folder of its own and passes the count in VEYRA_BENCH_ROUNDTRIPS. It waits up to
  // 120 s for a "roundtrips " line and reads its numbers until the first text that is not a
  // number.
  Folders folders = make_folders(root, "roundtrips-" + name);
  auto env = folders.env(display);
  env["VEYRA_BENCH_ROUNDTRIPS"] = std::to_string(count);
  Child child = spawn({program}, env, true);
  const auto line = read_line(child.out, "roundtrips ", std::chrono::seconds(120));
  stop_tree(child.pid);
  close(child.out);
  std::vector<double> times;
  if (!line) return times;
  std::istringstream values(*line);
  for (double value; values >> value;) times.push_back(value);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // A write to a closed pipe then returns an error instead of ending the bench.
  signal(SIGPIPE, SIG_IGN);
  const auto [xvfb, display] = start_display();
  // Named after the bench's pid, so two benches at once do not share folders.
  const fs::path root = fs::temp_directory_path() / ("veyra-startup-bench-" + std::to_string(getpid()));
  fs::create_directories(root);

  // Keyed by mode followed by name, such as "coldprogram".
  std::map<std::string, std::vector<double>> ready, pss, uss;
  const std::vector<std::pair<std::string, std::string>> programs = {{"program", options.program}, {"baseline", options.baseline}};
  // Cold runs come first. For warm runs, each program first gets one unmeasured run that fills its
  // folders, and every measured warm run reuses them.
  for (const char* mode : {"cold", "warm"}) {
    const bool warm = std::string(mode) == "warm";
    std::map<std::string, Folders> warm_folders;
    if (warm)
      for (const auto& [name, path] : programs) {
        warm_folders[name] = make_folders(root, std::string("warm-") + name);
        (void)run_once(path, warm_folders[name], display);  // fills the caches
      }
    for (int run = 0; run < options.runs; ++run) {
      for (int turn = 0; turn < 2; ++turn) {
        // Interleaved, and the order alternates from run to run.
        const auto& [name, path] = programs[static_cast<std::size_t>((run + turn) % 2)];
        // Each cold run wipes and recreates its folder.
        const Folders folders = warm ? warm_folders[name] : make_folders(root, "cold-" + name);
        const auto sample = run_once(path, folders, display);
        // A run without a report adds nothing here; the count check below catches it.
        if (!sample) continue;
        ready[std::string(mode) + name].push_back(sample->ready_ms);
        pss[std::string(mode) + name].push_back(sample->pss_mib);
        uss[std::string(mode) + name].push_back(sample->private_mib);
        std::fprintf(stderr, "%s %s run %d: ready %.0f ms, PSS %.1f MiB, private %.1f MiB\n", mode, name.c_str(), run + 1,
                     sample->ready_ms, sample->pss_mib, sample->private_mib);
      }
    }
  }

  // A figure of runs that never became ready is no figure: every one must have.
  int status = 0;
  // Each of the four series must hold exactly runs entries; otherwise the status is 1 and no
  // figure is printed.
  for (const char* mode : {"cold", "warm"})
    for (const auto& [name, path] : programs)
      if (ready[std::string(mode) + name].size() != static_cast<std::size_t>(options.runs)) {
        std::fprintf(stderr, "%s %s: %zu of %d runs became ready\n", mode, name.c_str(), ready[std::string(mode) + name].size(),
                     options.runs);
        status = 1;
      }
  if (status == 0) {
    print_figure("cold_ready_ms", ready["coldprogram"], ready["coldbaseline"]);
    print_figure("warm_ready_ms", ready["warmprogram"], ready["warmbaseline"]);
    print_figure("cold_pss_mib", pss["coldprogram"], pss["coldbaseline"]);
    print_figure("warm_pss_mib", pss["warmprogram"], pss["warmbaseline"]);
    print_figure("cold_private_mib", uss["coldprogram"], uss["coldbaseline"]);
    print_figure("warm_private_mib", uss["warmprogram"], uss["warmbaseline"]);
  }

  if (options.roundtrips > 0) {
    // The bare window answers in its page, so its figure is the cost of the
    // page's events and of the probe's own marks, without the bridge.
    const auto program = round_trips(options.program, root, "program", display, options.roundtrips);
    const auto baseline = round_trips(options.baseline, root, "baseline", display, options.roundtrips);
    const auto wanted = static_cast<std::size_t>(options.roundtrips);
    // Both programs must answer every call before any figure is printed.
    if (program.size() != wanted || baseline.size() != wanted) {
      std::fprintf(stderr, "bridge round trip: %zu and %zu of %d calls answered\n", program.size(), baseline.size(),
                   options.roundtrips);
      status = 1;
    } else {
      std::printf("roundtrip_median_ms %.4f %.4f\n", median(program), median(baseline));
      std::printf("roundtrip_p99_ms %.4f %.4f\n", percentile(program, 0.99), percentile(baseline, 0.99));
    }
  }

  // Xvfb is stopped and reaped, then the temporary root goes with every folder in it.
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  fs::remove_all(root);
  return status;
}
