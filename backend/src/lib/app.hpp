#pragma once

#include <string>
#include <vector>

namespace veyra {

class Shell;

// The package version, "0.1.5" for this release.
std::string app_version(Shell& shell);

// Shows, restores and focuses the main window; each failure is ignored.
void show_main_window(Shell& shell);

// A second start of the program only brings the main window forward.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace veyra
