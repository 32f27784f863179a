#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/linux_processes.hpp"
#include "temp_folder.hpp"

namespace veyra::testing {

// The desktop's proxy settings of one test: the keyfile GSettings backend in a
// temporary configuration folder, so the machine's own settings stay as they
// are. Child processes (the `gsettings` runs) inherit the environment.
class DesktopProxySettings {
 public:
  DesktopProxySettings() : backend_("GSETTINGS_BACKEND", "keyfile"), config_home_("XDG_CONFIG_HOME", config_.path().string()) {}

  // The value as `gsettings get` prints it, without its line end; a failed
  // read gives the tool's error text, so a comparison shows it.
  std::string get(const std::string& schema, const std::string& key) {
    const auto run = launcher_.run_captured("gsettings", {"get", schema, key}, std::chrono::seconds(30));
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

  // The ways a desktop takes a `gsettings set` without keeping it: the tool
  // still exits with status 0.
  enum class LostWrites {
    memory_backend,     // GSETTINGS_BACKEND=memory: each process has its own settings
    no_session_bus,     // dconf chosen, but there is no session bus to reach it
    dconf_not_running,  // a session bus, but no dconf service on it
  };
  static constexpr LostWrites ALL_LOST_WRITES[] = {LostWrites::memory_backend, LostWrites::no_session_bus,
                                                   LostWrites::dconf_not_running};
  static const char* name_of(LostWrites how) {
    switch (how) {
      case LostWrites::memory_backend: return "memory backend";
      case LostWrites::no_session_bus: return "no session bus";
      case LostWrites::dconf_not_running: return "dconf not running";
    }
    return "?";
  }
  // From now on writes do not hold across processes.
  void lose_writes(LostWrites how) {
    switch (how) {
      case LostWrites::memory_backend: lost_.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory")); break;
      case LostWrites::no_session_bus: use_dconf_on("unix:path=" + (config_ / "no-bus").string()); break;
      case LostWrites::dconf_not_running: use_dconf_on(start_bus_without_services()); break;
    }
  }

  // From now on the settings are real dconf, as GNOME keeps them: the
  // dconf service started by a session bus of this test's own, its user
  // database in this test's configuration folder, and a system database
  // (a file-db of the profile) that locks the given paths, such as
  // "/system/proxy/socks/host", as an administrator's lock does.
  void use_real_dconf(const std::vector<std::string>& locked_paths = {}) {
    const auto locks = config_ / "locked.d" / "locks";
    std::filesystem::create_directories(locks);
    std::string listed;
    for (const auto& path : locked_paths) listed += path + "\n";
    write_file(locks / "00-test", listed);
    const auto compiled = launcher_.run_captured(
        "dconf", {"compile", (config_ / "locked").string(), (config_ / "locked.d").string()}, std::chrono::seconds(30));
    ASSERT_TRUE(compiled.has_value() && compiled->exit_code == 0)
        << "dconf compile (dconf-cli): " << (compiled ? compiled->standard_error : compiled.error());
    write_file(config_ / "dconf-profile", "user-db:user\nfile-db:" + (config_ / "locked").string() + "\n");
    lost_.push_back(std::make_unique<ScopedEnv>("DCONF_PROFILE", (config_ / "dconf-profile").string()));
    lost_.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "dconf"));
    // The service the bus starts inherits the bus's environment: the
    // profile and this configuration folder.
    lost_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", start_session_bus()));
    lost_.push_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));
  }

  // Makes dconf's folder of the user database one that nothing can write
  // to: read-only, and immutable for root, who ignores permissions. Where
  // the file system keeps no such flag (tmpfs), a file takes the folder's
  // place, which no one can write the database into either.
  void make_dconf_folder_read_only() {
    const auto folder = config_ / "dconf";
    std::filesystem::create_directories(folder);
    if (::geteuid() != 0) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      return;
    }
    const auto locked = launcher_.run_captured("chattr", {"+i", folder.string()}, std::chrono::seconds(30));
    if (locked && locked->exit_code == 0) {
      immutable_ = folder;
      return;
    }
    std::filesystem::remove(folder);
    write_file(folder, "not a folder");
  }

  ~DesktopProxySettings() {
    if (immutable_) (void)launcher_.run_captured("chattr", {"-i", immutable_->string()}, std::chrono::seconds(30));
    if (::geteuid() != 0) {
      std::error_code ignored;
      std::filesystem::permissions(config_ / "dconf", std::filesystem::perms::owner_all, ignored);
    }
    if (!bus_) return;
    (void)bus_->terminate();
    (void)bus_->wait();
  }

  static void expect_tool_present() {
    platform::LinuxProcessLauncher launcher;
    const auto run = launcher.run_captured("gsettings", {"list-keys", "org.gnome.system.proxy"}, std::chrono::seconds(30));
    ASSERT_TRUE(run.has_value()) << "gsettings is missing (libglib2.0-bin): " << run.error();
    ASSERT_EQ(run->exit_code, 0) << "the schema org.gnome.system.proxy is missing (gsettings-desktop-schemas): "
                                 << run->standard_error;
  }

 private:
  void use_dconf_on(const std::string& bus_address) {
    lost_.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "dconf"));
    lost_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_address));
    // No X display either, through which D-Bus would start a bus of its own.
    lost_.push_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));
  }

  // A session bus of this test's own with the system's services (dconf among them).
  std::string start_session_bus() {
    const auto socket = config_ / "session-bus";
    auto started = launcher_.start_detached("dbus-daemon", {"--session", "--nofork", "--address=unix:path=" + socket.string()});
    EXPECT_TRUE(started.has_value()) << "dbus-daemon: " << (started ? "" : started.error());
    if (started) bus_ = std::move(*started);
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the test's session bus did not come up";
    return "unix:path=" + socket.string();
  }

  // A session bus of this test's own that can start no service, so no dconf.
  std::string start_bus_without_services() {
    const auto socket = config_ / "bus";
    write_file(config_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" +
                   socket.string() +
                   "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    auto started = launcher_.start_detached("dbus-daemon", {"--config-file=" + (config_ / "bus.conf").string(), "--nofork"});
    EXPECT_TRUE(started.has_value()) << "dbus-daemon: " << (started ? "" : started.error());
    if (started) bus_ = std::move(*started);
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the test's session bus did not come up";
    return "unix:path=" + socket.string();
  }

  platform::LinuxProcessLauncher launcher_;
  TempFolder config_;
  ScopedEnv backend_;
  ScopedEnv config_home_;
  std::unique_ptr<ScopedEnv> schema_dir_;
  std::unique_ptr<ScopedEnv> data_dirs_;
  std::vector<std::unique_ptr<ScopedEnv>> lost_;
  std::unique_ptr<ChildProcess> bus_;
  std::optional<std::filesystem::path> immutable_;
};

}  // namespace veyra::testing
