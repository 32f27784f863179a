#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "result.hpp"

namespace veyra {

class PathResolver;
class ProxySettings;
struct Platform;

// The message of every lock of a poisoned CoreState.
inline constexpr std::string_view CORE_STATE_POISONED = "内核状态锁异常";

// The most private writable memory the core may take: the real core with
// 20,000 nodes, their delay tests and a provider update stays under 600 MiB of
// it, while a hostile subscription (a small gzip answer that unpacks to a huge
// node list, which the core itself downloads and parses) would otherwise take
// all of the machine's memory.
inline constexpr std::uint64_t CORE_MEMORY_LIMIT = std::uint64_t{2048} << 20;

// How long the release of an ended core waits for the end of its output,
// which a process the core started may still hold open.
inline constexpr std::chrono::milliseconds CORE_OUTPUT_CLOSE_WAIT{500};

// How a held core ended on its own: its exit status or signal, its last line
// of output, and whether it ran out of the memory it may take.
struct CoreEnd {
  ProcessEnd process;
  std::string last_line;
  bool out_of_memory = false;
};

// The core child process the program holds: at most one, put in only by a
// successful start_proxy. Destroying the state only releases a held core; it
// keeps running. A failure (an exception) that leaves a lock holder poisons
// the state for good: every later lock answers CORE_STATE_POISONED.
class CoreState {
 public:
  class Guard {
   public:
    Guard(Guard&&) = default;
    ~Guard();
    std::unique_ptr<ChildProcess>& child() { return state_->child_; }
    // What is kept of the held core's output.
    std::shared_ptr<CoreOutput>& output() { return state_->output_; }
    // How the last held core ended on its own, until the next start or stop.
    std::optional<CoreEnd>& ended() { return state_->ended_; }

   private:
    friend class CoreState;
    explicit Guard(CoreState& state);
    CoreState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Result<Guard> lock();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::unique_ptr<ChildProcess> child_;
  std::shared_ptr<CoreOutput> output_;
  std::optional<CoreEnd> ended_;
};

// The platform's core executable: its file names in order of preference, and
// where a development build keeps it when the resource folder has none (empty
// for a program that is not run from its build folder).
struct CoreExecutable {
  std::vector<std::string> names;
  std::filesystem::path development_fallback;
  // The most private writable memory the core may take (0: no limit).
  std::uint64_t memory_limit = CORE_MEMORY_LIMIT;
};

// Where a development or test build finds the core when the resource folder
// has none: the source tree's resources, for the programs of the build folder
// it was built in. Only builds that ask for it know one.
struct SourceTree {
  std::filesystem::path build_folder;
  std::filesystem::path resources;
};

// The core executable `names` for the program file `program`: its fallback is
// the first name in the source tree's resources only while `program` lies in
// the tree's build folder; a program anywhere else (installed, copied) has
// none, and so never runs nor names a path of the machine it was built on.
CoreExecutable core_executable_for(const std::filesystem::path& program, std::vector<std::string> names,
                                   const std::optional<SourceTree>& source_tree);

// What core control needs of the platform.
struct CoreServices {
  PathResolver& paths;
  ProcessLauncher& processes;
  ProxySettings& proxy_settings;
  const CoreExecutable& executable;
};

// Takes the held core out and, if there was one, kills it and waits for it;
// the lock is held throughout. Fails only on a poisoned state.
Result<void> stop_core(CoreState& state);

// The first candidate that exists: each name in `bundle-resources`, then
// `resources`, then the resource folder itself; else the development
// fallback; without one, the first name in the resource folder (the path a
// missing core is reported by), or nothing when that folder is unknown.
std::filesystem::path resolve_core_path(PathResolver& paths, const CoreExecutable& executable);

// Stops any earlier core, writes `config` as mihomo/config.yaml (readable by
// the user only: it holds the controller secret), starts the core hidden
// under its memory limit with its output kept as CoreOutput keeps it,
// switches the system proxy on at `mixed_port` and records the flag. A failed
// step stops the new core again; see the steps in the definition.
// `controller_port` and `secret` reach the core only through `config`.
Result<void> start_proxy(CoreServices& services, CoreState& state, const std::string& config, std::uint16_t mixed_port,
                         std::uint16_t controller_port, const std::string& secret);

// Switches the proxy off, stops the core and records false, each step
// whatever the others gave; the first failure is the result.
Result<void> stop_proxy(CoreServices& services, CoreState& state);

// Whether a held core still runs. An ended core is released, the proxy
// switched off and false recorded (their failures ignored) and how it ended
// kept for last_core_end, all under the lock. The core watch calls it too.
Result<bool> core_status(CoreServices& services, CoreState& state);

// How the last held core ended on its own, if it did since the last start or
// stop.
Result<std::optional<CoreEnd>> last_core_end(CoreState& state);

// How long the core's `-v` run may take before it is ended.
inline constexpr std::chrono::milliseconds CORE_VERSION_LIMIT = std::chrono::seconds(5);

// The first line of the core's trimmed `-v` output (standard error when
// standard output is blank), or "未知". A run past CORE_VERSION_LIMIT is
// ended and fails, naming the core and the limit.
Result<std::string> mihomo_version(CoreServices& services);

// The version text of one `-v` run's output.
std::string version_line(const CapturedRun& run);

}  // namespace veyra
