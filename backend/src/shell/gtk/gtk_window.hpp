#pragma once

#include <gtk/gtk.h>

#include "shell.hpp"

namespace veyra::gtk {

// A ShellWindow over a GtkWindow that may be destroyed at any time: every
// operation then fails with "window is gone".
class GtkShellWindow final : public ShellWindow {
 public:
  explicit GtkShellWindow(GtkWindow* window);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;

 private:
  GtkWindow* window_;
};

}  // namespace veyra::gtk
