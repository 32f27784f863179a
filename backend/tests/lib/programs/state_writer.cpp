// Saves two states by turns, forever, into the state file of the application-
// data folder that XDG_DATA_HOME names; the crash test kills it at random
// moments. It writes one byte to standard output once the first save is done.
#include <unistd.h>

#include <cstdio>

#include "crash_states.hpp"
#include "linux/linux_paths.hpp"
#include "state_file.hpp"

int main() {
  veyra::platform::LinuxPaths paths;
  const veyra::PersistedState states[] = {veyra::testing::crash_state(1), veyra::testing::crash_state(0)};
  for (long round = 0;; ++round) {
    if (auto saved = veyra::save_state(paths, states[round % 2]); !saved) {
      std::fprintf(stderr, "state_writer: %s\n", saved.error().c_str());
      return 1;
    }
    if (round == 0 && ::write(STDOUT_FILENO, "r", 1) != 1) return 1;
  }
}
