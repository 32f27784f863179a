#pragma once

// The test build of the program in a folder of its own beside a core (the
// stand-in or the real one), driven through WebDriver and the page's bridge,
// with the desktop's proxy settings in a key file under the test's own
// configuration folder and the program's exit status recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "harness.hpp"
#include "reserved_ports.hpp"

namespace veyra::window_testing {

std::string read_text(const std::filesystem::path& path);

class DrivenProgramTest : public ::testing::Test {
 protected:
  // Places `core` where the program looks for it.
  void install_program(const std::filesystem::path& core);
  void TearDown() override;

  // org.gnome.system.proxy's mode as gsettings prints it ("'none'", "'manual'").
  std::string proxy_mode() const;
  std::filesystem::path core_config() const { return app_data_ / "mihomo" / "config.yaml"; }
  // The running cores: the processes started with this program's configuration.
  std::vector<pid_t> cores() const { return processes_with_argument(core_config().string()); }
  std::optional<bool> saved_proxy_flag() const;
  bool main_window_mapped(bool mapped) const { return desktop_.wait_for_window("Veyra", mapped, 30s).has_value(); }

  // Finds free ports from these preferences (by default the two reserved for
  // this test) and starts the core through the page's bridge, as the page's
  // switch does; answers the mixed and the controller port.
  std::pair<int, int> switch_proxy_on(WebDriver& driver) { return switch_proxy_on(driver, core_ports_[0], core_ports_[1]); }
  std::pair<int, int> switch_proxy_on(WebDriver& driver, int preferred_mixed, int preferred_controller);

  // The test build under WebDriver, run through the exit-status recorder.
  Env driven_env() const;
  std::filesystem::path program() const { return program_dir_ / "veyra-automation"; }
  // The running program itself (not the recorder around it), or -1.
  pid_t program_pid() const;
  std::filesystem::path exit_status_file() const { return desktop_.home() / "exit-status"; }
  // "exit 0", "signal 9" and the like once the program has ended within `timeout`.
  std::optional<std::string> recorded_exit(std::chrono::milliseconds timeout = 20s) const;

  // Held for the test's whole life, so no other test's core or server takes them.
  veyra::testing::ReservedPorts core_ports_{2};
  Desktop desktop_;
  Env env_ = [this] {
    Env env = desktop_.env();
    env["GSETTINGS_BACKEND"] = "keyfile";
    return env;
  }();
  std::filesystem::path program_dir_ = desktop_.home() / "program";
  std::filesystem::path app_data_ = desktop_.home() / ".local/share/com.veyra.desktop";
};

}  // namespace veyra::window_testing
