/*
 * Controls the one core process the program holds. start_proxy stops any earlier core, writes the
 * config privately, launches the core with a CoreOutput collecting its output, stores both in
 * CoreState, then switches the system proxy on and records it. stop_proxy and core_status undo
 * that. Each access to the held child, its output and its recorded end goes through
 * CoreState::lock, whose Guard holds the mutex and poisons the state if an exception leaves while
 * it is held.
 */
#include "core_process.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>

#include "core_output.hpp"
#include "files.hpp"
#include "paths.hpp"
#include "state_file.hpp"
#include "system_proxy.hpp"
#include "unicode_text.hpp"

namespace veyra {

namespace fs = std::filesystem;

// Recording the count of uncaught exceptions at entry lets the destructor count only exceptions
// thrown after the guard was made, not an unwinding that was already under way.
CoreState::Guard::Guard(CoreState& state) : state_(&state), lock_(state.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

CoreState::Guard::~Guard() {
  // Leaving through an exception may have left the held core half changed.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) state_->poisoned_ = true;
}

// The guard takes the mutex before poisoned_ is read, so the flag is read under the lock; a
// refused guard dies here with no new exception, so it poisons nothing.
Result<CoreState::Guard> CoreState::lock() {
  Guard guard(*this);
  if (poisoned_) return fail(std::string(CORE_STATE_POISONED));
  return guard;
}

Result<void> stop_core(CoreState& state) {
  auto guard = state.lock();
  if (!guard) return fail(guard.error());
  // The child and its output leave the state before the process is ended, so the state is empty
  // whatever ending it gives; ended() is left to the callers.
  auto child = std::move(guard->child());
  guard->output().reset();
  if (child) {
    // Ending an ended core is no failure, and a failed wait changes nothing
    // the caller could act on.
    (void)child->terminate();
    (void)child->wait();
  }
  return {};
}

namespace {

Result<void> switch_proxy_off(CoreServices& services) { return set_system_proxy(services.proxy_settings, false, 0); }

}  // namespace

CoreExecutable core_executable_for(const fs::path& program, std::vector<std::string> names,
                                   const std::optional<SourceTree>& source_tree) {
  CoreExecutable executable{std::move(names), {}};
  std::error_code error;
  // equivalent reports a missing folder through `error` and answers false, so no fallback is set.
  // Example: program /b/build/app with build_folder /b/build gives resources/<first name>.
  if (source_tree && !executable.names.empty() && !program.empty() &&
      fs::equivalent(program.parent_path(), source_tree->build_folder, error))
    executable.development_fallback = source_tree->resources / executable.names.front();
  return executable;
}

fs::path resolve_core_path(PathResolver& paths, const CoreExecutable& executable) {
  const auto resources = paths.resource_dir();
  if (resources) {
    // Names form the outer loop, so every folder is tried for the first name before the second
    // name is tried.
    for (const auto& name : executable.names)
      for (const auto& candidate : {*resources / "bundle-resources" / name, *resources / "resources" / name, *resources / name})
        if (file_metadata_readable(candidate)) return candidate;
  }
  if (!executable.development_fallback.empty()) return executable.development_fallback;
  // Never a bare name: it would be looked up in the working folder.
  if (resources && !executable.names.empty()) return *resources / executable.names.front();
  return {};
}

Result<void> start_proxy(CoreServices& services, CoreState& state, const std::string& config, std::uint16_t mixed_port,
                         std::uint16_t /*controller_port*/, const std::string& /*secret*/) {
  // A poisoned state fails here, before any file is written or any process started.
  if (auto stopped = stop_core(state); !stopped) return stopped;

  const fs::path core = resolve_core_path(services.paths, services.executable);
  // An unknown resource folder with no fallback gives an empty path, which is never readable, so
  // the message names no path.
  if (!file_metadata_readable(core)) return fail("未找到内置 mihomo：" + core.string());

  const auto app_data = services.paths.app_data_dir();
  if (!app_data) return fail(app_data.error());
  const fs::path folder = *app_data / "mihomo";
  // The node lists the core keeps there carry the nodes' credentials.
  if (auto created = create_private_folders(folder / "providers", *app_data); !created) return created;
  const fs::path config_file = folder / "config.yaml";
  if (auto written = write_private_file(config_file, config); !written) return written;

  auto output = std::make_shared<CoreOutput>();
  // The child is not in the state yet, so a failed lock below must end it here or it would run
  // unheld.
  auto child = services.processes.start_detached(core, {"-d", folder.string(), "-f", config_file.string()},
                                                 DetachedOptions{output, services.executable.memory_limit});
  if (!child) return fail("mihomo 启动失败：" + child.error());

  {
    auto guard = state.lock();
    if (!guard) {
      (void)(*child)->terminate();
      (void)(*child)->wait();
      return fail(guard.error());
    }
    guard->child() = std::move(*child);
    guard->output() = std::move(output);
    // A successful start clears the record of how an earlier core ended.
    guard->ended().reset();
  }

  // Failures undo in reverse order: the save failing switches the proxy off before the core is
  // stopped.
  if (auto switched = set_system_proxy(services.proxy_settings, true, mixed_port); !switched) {
    (void)stop_core(state);
    return switched;
  }
  if (auto saved = persist_system_proxy_enabled(services.paths, true); !saved) {
    (void)switch_proxy_off(services);
    (void)stop_core(state);
    return fail("代理状态保存失败：" + saved.error());
  }
  return {};
}

Result<void> stop_proxy(CoreServices& services, CoreState& state) {
  // All three steps run whatever the others give; the error reported is the first failure in the
  // order switch, stop, save.
  const auto switched = switch_proxy_off(services);
  const auto stopped = stop_core(state);
  // On a poisoned state this is skipped; that failure is already in `stopped`.
  if (auto guard = state.lock()) guard->ended().reset();
  const auto saved = persist_system_proxy_enabled(services.paths, false);
  if (!switched) return switched;
  if (!stopped) return stopped;
  return saved;
}

Result<bool> core_status(CoreServices& services, CoreState& state) {
  auto guard = state.lock();
  if (!guard) return fail(guard.error());
  auto& child = guard->child();
  if (!child) return false;
  const auto ended = child->has_ended();
  // A failed look leaves the core held, so the next call tries again.
  if (!ended) return fail(ended.error());
  if (!*ended) return true;
  // When the child reports no end, a default ProcessEnd stands in, with the last line and flag
  // filled in below.
  CoreEnd end{child->end().value_or(ProcessEnd{}), "", false};
  child.reset();
  (void)switch_proxy_off(services);
  (void)persist_system_proxy_enabled(services.paths, false);
  // The last line may still be in the pipe when the process is gone.
  if (auto output = std::move(guard->output())) {
    (void)output->wait_closed(CORE_OUTPUT_CLOSE_WAIT);
    end.last_line = output->last_line();
    end.out_of_memory = output->out_of_memory();
  }
  guard->ended() = std::move(end);
  return false;
}

Result<std::optional<CoreEnd>> last_core_end(CoreState& state) {
  auto guard = state.lock();
  if (!guard) return fail(guard.error());
  return guard->ended();
}

// Example: standard output "  core v1\r\nbuild\n" trims to "core v1\r\nbuild", whose first line
// loses its "\r" and gives "core v1".
std::string version_line(const CapturedRun& run) {
  std::string_view text = trim_white_space(run.standard_output);
  if (text.empty()) text = trim_white_space(run.standard_error);
  if (text.empty()) return "未知";
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::string(text);
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

Result<std::string> mihomo_version(CoreServices& services) {
  // The path is resolved on each call; when it cannot be, an empty path goes to run_captured.
  const auto run =
      services.processes.run_captured(resolve_core_path(services.paths, services.executable), {"-v"}, CORE_VERSION_LIMIT);
  if (!run) return fail(run.error());
  return version_line(*run);
}

}  // namespace veyra
