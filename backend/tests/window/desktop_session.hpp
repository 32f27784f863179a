#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace veyra::window_testing {

// A private desktop for one test: an Xvfb display, a session bus, an XEmbed
// system tray (trayer) and temporary home, configuration and data folders, so
// nothing a test does reaches the real desktop or its settings (GSettings is
// kept in a key file under the temporary configuration folder).
class DesktopSession {
 public:
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // What every program of the test runs with.
  const Environment& env() const { return env_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& config_home() const { return config_home_; }
  const std::filesystem::path& data_home() const { return data_home_; }

  RunResult xdotool(const std::vector<std::string>& args) const;
  // Moves the pointer into the window and clicks `button` (1 left, 2 middle, 3 right).
  bool click(const std::string& xid, int button, int x = 8, int y = 8) const;
  // The visible windows whose WM_CLASS matches, as xdotool lists them.
  std::vector<std::string> visible_windows(const std::string& wm_class) const;
  RunResult gsettings(const std::vector<std::string>& args) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path config_home_;
  std::filesystem::path data_home_;
  Environment env_;
  ChildProcess xvfb_;
  ChildProcess bus_;
  ChildProcess tray_;
};

}  // namespace veyra::window_testing
