// Starts the test child (argument 1) in its "sleep" mode, the way the program
// starts its core, tells it to record its process id in the file named by
// argument 2, and ends without stopping it as soon as the file is there.
#include <windows.h>

#include <cstdio>

#include "windows/windows_processes.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  veyra::platform::WindowsProcessLauncher launcher;
  auto child = launcher.start_detached(argv[1], {"sleep", argv[2]});
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  for (int i = 0; i < 400; ++i) {
    if (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(25);
  }
  std::fprintf(stderr, "the child wrote no process id\n");
  return 2;
}
