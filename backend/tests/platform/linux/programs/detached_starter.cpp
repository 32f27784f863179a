// Starts the program named by its arguments through the program's own
// launcher, as the program starts its core, writes "started" and then waits
// until it is killed; for the test that the core does not outlive it.
//
//   veyra_detached_starter <program> [args...]
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "linux/linux_processes.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  veyra::platform::LinuxProcessLauncher launcher;
  const std::vector<std::string> args(argv + 2, argv + argc);
  auto child = launcher.start_detached(argv[1], args);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  std::puts("started");
  std::fflush(stdout);
  for (;;) pause();
}
