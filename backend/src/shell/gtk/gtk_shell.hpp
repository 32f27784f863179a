#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "desktop_tray.hpp"
#include "shell.hpp"

namespace veyra::gtk {

// Tasks handed to the main thread from any thread, in order. The hand-over
// is ordered by a lock of its own rather than by GLib's internal one alone,
// which thread checkers cannot see; GLib's idle source only wakes the main
// loop to run them.
class MainThreadQueue {
 public:
  // Queues `task`; true when the caller must schedule a run on the main loop.
  bool push(std::function<void()> task);
  // Runs the first task; true while more are waiting.
  bool run_next();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

// The Shell over a GtkApplication: windows by label, the package version,
// the exit request, the hand-over to the main thread and the tray.
class GtkShell final : public Shell {
 public:
  void attach(GtkApplication* application, std::string package_version);
  // Forgets the application once its loop has ended; the package version stays,
  // since tasks still under way may ask for it from their threads.
  void detach();
  // Makes `window` findable by `label` until it is destroyed.
  void add_window(std::string label, GtkWindow* window);
  // The exit code of the last exit request, 0 when none came.
  int exit_code() const { return exit_code_; }

  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  std::string package_version() const override { return package_version_; }
  void request_exit(int code) override;
  void run_on_main(std::function<void()> task) override;
  TrayHost& tray() override { return tray_; }
  UpdateServer update_server() const override;
  void remove_tray() { tray_.remove(); }

 private:
  GtkApplication* application_ = nullptr;
  std::string package_version_;
  std::map<std::string, GtkWindow*, std::less<>> windows_;
  int exit_code_ = 0;
  DesktopTray tray_;
};

}  // namespace veyra::gtk
