// The program on a Wayland session without X: weston, nested on the test's
// Xvfb for its own output and input, and the program told of no X display at
// all. No XEmbed tray can exist there; the program must start, serve its
// item and end without a warning or critical of GTK's (it runs with fatal
// criticals, and the harness reads its log).
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "harness.hpp"
#include "session_bus.hpp"
#include "status_notifier_watcher.hpp"

namespace veyra::window_testing {
namespace {

class WaylandWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto socket = std::filesystem::path(desktop_.env().at("XDG_RUNTIME_DIR")) / WAYLAND_SOCKET;
    weston_ = desktop_.start({"weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + std::string(WAYLAND_SOCKET),
                              "--idle-time=0", "--width=1280", "--height=800"});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(socket); }, 20s)) << "weston did not come up";
  }

  Process start_program() {
    return desktop_.start(
        {VEYRA_PROGRAM},
        {{"DISPLAY", ""}, {"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", WAYLAND_SOCKET}, {"GSETTINGS_BACKEND", "keyfile"}});
  }

  // The program is up once it holds its name on the bus.
  static bool program_on_bus() { return session_bus_name_has_owner("com.veyra.desktop"); }

  static void expect_orderly_end(Process& app) {
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_for(30s), 0) << "ended otherwise than in order (a fatal critical ends it with SIGTRAP)";
  }

  static constexpr const char* WAYLAND_SOCKET = "veyra-test-wayland";
  Desktop desktop_;
  Process weston_;
};

TEST_F(WaylandWindowTest, StartsAndEndsWithoutAnyTray) {
  Process app = start_program();
  ASSERT_TRUE(wait_until(program_on_bus, 45s)) << "the program did not come up";
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(app.running()) << "ended by itself (see its log)";
  expect_orderly_end(app);
}

// A panel's calls on Wayland: its left click, and ContextMenu, which has no
// place on the screen to open a menu at there and is left to the item's menu.
TEST_F(WaylandWindowTest, ServesTheItemWithoutAComplaint) {
  StatusNotifierWatcher watcher;
  Process app = start_program();
  const auto service = watcher.wait_for_item();
  ASSERT_TRUE(service.has_value()) << "no item registered";
  EXPECT_EQ(menu_items(*service), (std::vector<std::pair<int, std::string>>{{1, "显示窗口"}, {2, "退出"}}));
  for (const char* method : {"Activate", "Activate", "ContextMenu", "SecondaryActivate"}) {
    EXPECT_TRUE(call_item(*service, method)) << method;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(app.running()) << "ended by a call (see its log)";
  expect_orderly_end(app);
}

}  // namespace
}  // namespace veyra::window_testing
