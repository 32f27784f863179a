// A save killed at any moment leaves state.json holding the old state or the
// new one, whole: a writer process is killed with SIGKILL at random points.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "programs/crash_states.hpp"
#include "state_file.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace veyra {
namespace {

using testing::crash_state;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
namespace fs = std::filesystem;

// The writer program, started with XDG_DATA_HOME set; killed and reaped by
// the owner, so no test leaves it behind.
class Writer {
 public:
  explicit Writer(const fs::path& data_home) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);

    const std::string xdg = "XDG_DATA_HOME=" + data_home.string();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).substr(0, 14) != "XDG_DATA_HOME=") env.push_back(*e);
    env.push_back(const_cast<char*>(xdg.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VEYRA_STATE_WRITER), nullptr};
    if (posix_spawn(&pid_, VEYRA_STATE_WRITER, &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ready_ = out[0];
  }
  ~Writer() {
    kill_now();
    if (ready_ >= 0) close(ready_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Waits until the first save is done; false when the writer failed or hung.
  bool wait_ready() {
    if (pid_ < 0) return false;
    pollfd fd{ready_, POLLIN, 0};
    char byte = 0;
    return poll(&fd, 1, 10000) == 1 && read(ready_, &byte, 1) == 1;
  }
  void kill_now() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
};

TEST(StateFileCrash, KilledSaveLeavesOldOrNewStateWhole) {
  TempFolder temp;
  testing::FakePaths paths;
  paths.data = temp.path() / "com.veyra.desktop";
  const fs::path file = paths.data / "state.json";
  const std::string old_bytes = write_persisted_state_pretty(crash_state(0));
  const std::string new_bytes = write_persisted_state_pretty(crash_state(1));
  ASSERT_TRUE(save_state(paths, crash_state(0)).has_value());

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 30000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int kills = 0;
  int mid_save = 0;  // kills that left a temporary file: the save was under way
  while (kills < 300 && std::chrono::steady_clock::now() < deadline) {
    {
      Writer writer(temp.path());
      ASSERT_TRUE(writer.wait_ready()) << "the writer did not start";
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      writer.kill_now();
    }
    ++kills;
    const std::string bytes = read_file(file);
    ASSERT_TRUE(bytes == old_bytes || bytes == new_bytes)
        << "torn state file after kill " << kills << ", " << bytes.size() << " bytes";
    const auto names = names_in(paths.data);
    if (names.contains("state.json.tmp")) ++mid_save;
    for (const auto& name : names) EXPECT_TRUE(name == "state.json" || name == "state.json.tmp") << name;
  }
  EXPECT_GE(kills, 20);
  EXPECT_GT(mid_save, 0) << "no kill landed inside a save";

  // The next save replaces what a killed one left behind.
  ASSERT_TRUE(save_state(paths, crash_state(0)).has_value());
  EXPECT_EQ(names_in(paths.data), std::set<std::string>{"state.json"});
  EXPECT_EQ(read_file(file), old_bytes);
  std::printf("%d kills, %d of them inside a save\n", kills, mid_save);
}

}  // namespace
}  // namespace veyra
