#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "harness.hpp"
#include "package_info.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

// Opening a FIFO for reading waits for a writer, and /dev/zero never ends:
// the program looks at what lies at the state file's place before it reads,
// refuses anything but a regular file by name, and goes on answering; a
// second start still hands over at once.
TEST(SpecialFiles, AFifoOrADeviceAtTheStateFileIsRefusedAndNothingHangs) {
  Desktop desktop;
  const fs::path folder = desktop.home() / ".local/share/com.veyra.desktop";
  const fs::path state = folder / "state.json";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);

  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  const Json refused = {{"ok", false}, {"value", "not a regular file: " + state.string()}};
  EXPECT_EQ(driver.invoke("load_state"), refused);
  EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
  EXPECT_TRUE(fs::is_fifo(state));

  Process second = desktop.start({VEYRA_AUTOMATION_PROGRAM});
  EXPECT_EQ(second.wait_for(30s), 0);

  // Placed while the program runs: a link to a device that never ends.
  fs::remove(state);
  fs::create_symlink("/dev/zero", state);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.invoke("load_state"), refused);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
}

}  // namespace
}  // namespace veyra::window_testing
