#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"
#include "update_check.hpp"

namespace veyra {

class TrayHost;

// The main window's label: every window operation looks it up anew.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// One window of the application shell. Each operation may fail with the
// shell's own message text.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
};

// An event of a window, as the shell reports it to the window-event handler.
struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  // Set by the handler to cancel a close request.
  bool prevent_close = false;
};

// What the program's own logic asks of the desktop application shell. The
// GTK shell implements it; tests hand the logic a fake. Every operation but
// `run_on_main` belongs to the main thread: a task that needs a value of the
// shell's is given it when its call arrives, on the main thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // The window with this label, or null when there is none.
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;
  // The package version from the packaged context.
  virtual std::string package_version() const = 0;
  // Ends the event loop; the process exits with this code.
  virtual void request_exit(int code) = 0;
  // Runs `task` on the main thread (the event loop's); callable from any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
  // The tray, where the tray icon and its menu live.
  virtual TrayHost& tray() = 0;
  // The download server the update check asks: this build's settings. Only
  // the test build lets its environment name another (a local test server).
  virtual UpdateServer update_server() const { return {}; }
};

}  // namespace veyra
