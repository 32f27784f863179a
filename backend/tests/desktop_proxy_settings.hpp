#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linux/linux_processes.hpp"
#include "temp_folder.hpp"

namespace veyra::testing {

// The desktop's proxy settings of one test: the keyfile GSettings backend in a
// temporary configuration folder, so the machine's own settings stay as they
// are. Child processes (the `gsettings` runs) inherit the environment.
class DesktopProxySettings {
 public:
  DesktopProxySettings()
      : backend_("GSETTINGS_BACKEND", "keyfile"), config_home_("XDG_CONFIG_HOME", config_.path().string()) {}

  // The value as `gsettings get` prints it, without its line end; a failed
  // read gives the tool's error text, so a comparison shows it.
  std::string get(const std::string& schema, const std::string& key) {
    const auto run = launcher_.run_captured("gsettings", {"get", schema, key});
    if (!run) return "cannot run gsettings: " + run.error();
    if (run->exit_code != 0) return "gsettings failed: " + run->standard_error;
    std::string value = run->standard_output;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  std::string mode() { return get("org.gnome.system.proxy", "mode"); }
  std::string host(const std::string& protocol) { return get("org.gnome.system.proxy." + protocol, "host"); }
  std::string port(const std::string& protocol) { return get("org.gnome.system.proxy." + protocol, "port"); }

  // From now on `gsettings` finds no schema at all and every run fails.
  void hide_schemas() {
    std::filesystem::create_directories(config_ / "no-schemas");
    schema_dir_ = std::make_unique<ScopedEnv>("GSETTINGS_SCHEMA_DIR", (config_ / "no-schemas").string());
    data_dirs_ = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", (config_ / "no-schemas").string());
  }

  static void expect_tool_present() {
    platform::LinuxProcessLauncher launcher;
    const auto run = launcher.run_captured("gsettings", {"list-keys", "org.gnome.system.proxy"});
    ASSERT_TRUE(run.has_value()) << "gsettings is missing (libglib2.0-bin): " << run.error();
    ASSERT_EQ(run->exit_code, 0) << "the schema org.gnome.system.proxy is missing (gsettings-desktop-schemas): "
                                 << run->standard_error;
  }

 private:
  platform::LinuxProcessLauncher launcher_;
  TempFolder config_;
  ScopedEnv backend_;
  ScopedEnv config_home_;
  std::unique_ptr<ScopedEnv> schema_dir_;
  std::unique_ptr<ScopedEnv> data_dirs_;
};

}  // namespace veyra::testing
