#pragma once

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
};

// The platform's core executable: its file names in order of preference, and
// where a development build keeps it when the resource folder has none (empty
// for a program that is not run from its build folder).
struct CoreExecutable {
  std::vector<std::string> names;
  std::filesystem::path development_fallback;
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
// the user only: it holds the controller secret), starts the core hidden,
// switches the system proxy on at `mixed_port` and records the flag. A failed
// step stops the new core again; see the steps in the definition.
// `controller_port` and `secret` reach the core only through `config`.
Result<void> start_proxy(CoreServices& services, CoreState& state, const std::string& config, std::uint16_t mixed_port,
                         std::uint16_t controller_port, const std::string& secret);

// Switches the proxy off, stops the core and records false, each step
// whatever the others gave; the first failure is the result.
Result<void> stop_proxy(CoreServices& services, CoreState& state);

// Whether a held core still runs. An ended core is released, the proxy
// switched off and false recorded (their failures ignored), under the lock.
Result<bool> core_status(CoreServices& services, CoreState& state);

// The first line of the core's trimmed `-v` output (standard error when
// standard output is blank), or "未知".
Result<std::string> mihomo_version(CoreServices& services);

// The version text of one `-v` run's output.
std::string version_line(const CapturedRun& run);

}  // namespace veyra
