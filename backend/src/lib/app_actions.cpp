// What the commands and the tray do to the program as a whole, apart from
// the start-up in app.cpp (which needs the shell's embedded files): a test
// program takes these without it.
#include "app.hpp"

#include "shell.hpp"

namespace veyra {

std::string app_version(Shell& shell) { return shell.package_version(); }

void show_main_window(Shell& shell) {
  const auto window = shell.window(MAIN_WINDOW_LABEL);
  if (!window) return;
  // Each step is tried whatever the one before answered.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) { show_main_window(shell); }

}  // namespace veyra
