#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "result.hpp"

namespace veyra {

class Shell;
class ApplicationBuilder;
struct Application;
struct Platform;

// The context-building thread's stack: 8 MiB.
inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;
// A failed start-up ends the process with this status.
inline constexpr int STARTUP_FAILURE_EXIT = 101;

// The start-up sequence: assembles the application in `builder` (made with
// the shell's defaults) over the platform's services and runs it. Answers the
// exit status; a failed start-up writes one line to standard error and
// answers 101.
int run(ApplicationBuilder& builder, Platform& platform);

// The package version, as the build's project() sets it.
std::string app_version(Shell& shell);

// Shows, restores and focuses the main window; each failure is ignored.
void show_main_window(Shell& shell);

// A second start of the program only brings the main window forward.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace veyra
