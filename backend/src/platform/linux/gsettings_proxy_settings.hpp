#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "system_proxy.hpp"

namespace veyra::platform {

// The desktop's proxy settings, the GSettings schema org.gnome.system.proxy
// that GNOME, GIO programs, WebKitGTK and Chromium follow, written with the
// `gsettings` tool. The switch is `mode`: "manual" while on.
//
// The settings are the user's as much as the program's: switching off
// changes only a manual proxy that points at this program's port on
// 127.0.0.1, and puts back the mode and the servers that the settings held
// before this run's last switch-on, else sets the mode to "none". An automatic configuration, "none" and a manual proxy of someone
// else stay as they are. A switch-on that fails part-way puts back every key
// it changed, as it read them before it began.
//
// `gsettings set` exits with status 0 even when the desktop never keeps the
// write (the memory backend, no session bus, dconf not running), so every
// write is read back by a separate run of the tool, and a value that did not
// hold fails the switch with the key it concerns.
//
// The tool is the system's own, found once in the system's program folders
// (never through PATH); a test may name another. Every run has a time limit,
// and so has each switch over all its runs (`ProxyToolLimits`): a run past
// either is ended, and the switch fails as a failed write does.
class GsettingsProxySettings final : public ProxySettings {
 public:
  // Whether the saved state records the proxy as on. A switch-off in a run
  // that never switched on, while it does, is the repair of a proxy that a
  // run which then crashed left on: a manual proxy with every server at one
  // port of 127.0.0.1 counts as that run's (its port may not have been saved).
  using SavedAsOn = std::function<bool()>;

  // Where a switch-on keeps the keys it changes as they read before it
  // ("schema key value" lines), so that the repair in a later run puts them
  // back too; the switch-off that puts them back removes the file.
  using KeptFile = std::function<Result<std::filesystem::path>()>;

  // `tool`, when given, is run in place of the system's `gsettings`.
  explicit GsettingsProxySettings(ProcessLauncher& launcher, SavedAsOn saved_as_on = {}, KeptFile kept_file = {},
                                  std::optional<std::filesystem::path> tool = std::nullopt, ProxyToolLimits limits = {})
      : launcher_(launcher),
        saved_as_on_(std::move(saved_as_on)),
        kept_file_(std::move(kept_file)),
        tool_(std::move(tool)),
        limits_(limits) {}

  Result<void> write_enabled(bool enabled) override;
  Result<void> write_server(std::string_view host, std::uint16_t port) override;
  // GSettings tells its readers by itself.
  void notify_changed() override {}

 private:
  // One key and its value in GVariant text, the form the tool both takes and
  // prints.
  struct Setting {
    std::string schema;
    std::string key;
    std::string value;
  };
  // "schema key" to the printed value.
  using Values = std::map<std::string, std::string>;

  using Clock = std::chrono::steady_clock;

  // Starts the time limit of a switch (or of putting one back).
  void begin_switch() { switch_deadline_ = Clock::now() + limits_.whole_switch; }
  // One run of the tool within the run's and the switch's limits; answers
  // its standard output.
  Result<std::string> run_tool(const std::vector<std::string>& args);
  // Every key of the schema and its children as another process sees it.
  Result<Values> read_all();
  // Writes the settings in order, then reads them back.
  Result<void> write(const std::vector<Setting>& settings);
  // Puts the keys of `settings` back to what `before` holds; nothing is reported.
  void restore(const std::vector<Setting>& settings, const Values& before);
  Result<void> switch_on();
  Result<void> switch_off();
  void keep_before_switch_on();
  std::optional<Values> kept_before_switch_on();
  void forget_before_switch_on();
  // The port of this program's proxy in `current`, if it is one.
  std::optional<std::uint16_t> own_port(const Values& current) const;

  ProcessLauncher& launcher_;
  SavedAsOn saved_as_on_;
  KeptFile kept_file_;
  // The tool a test named, else the system's once found.
  std::optional<std::filesystem::path> tool_;
  ProxyToolLimits limits_;
  Clock::time_point switch_deadline_ = Clock::now() + limits_.whole_switch;
  // The settings as read before this run's last switch-on, the one under way
  // included.
  std::optional<Values> before_switch_on_;
  // The settings as read when the last switch-on began: what a failed one
  // puts back.
  std::optional<Values> read_at_switch_on_;
  // The port of this run's last switch-on that succeeded.
  std::optional<std::uint16_t> switched_on_port_;
};

}  // namespace veyra::platform
