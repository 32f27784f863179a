// The real program in an XEmbed system tray (trayer) under Xvfb, clicked with
// xdotool: the tray icon toggles the window, its menu ends the program in
// order, and closing the window only hides it. The desktop's proxy settings
// are GSettings in a key file under the test's own configuration folder.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "driven_program.hpp"
#include "harness.hpp"
#include "system_tray.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

// One desktop with a tray and the program beside the stand-in core.
class TrayWindowTest : public DrivenProgramTest {
 protected:
  void SetUp() override {
    tray_ = start_system_tray(desktop_);
    install_program(VEYRA_STAND_IN_CORE);
  }

  std::string wait_for_icon() const { return wait_for_tray_icon(desktop_); }

  std::optional<std::string> open_menu() const { return open_popup_menu(desktop_); }
  std::optional<std::string> wait_for_menu() const {
    std::optional<std::string> menu;
    wait_until([&] { return (menu = open_menu()).has_value(); }, 10s);
    return menu;
  }

  Process tray_;
};

TEST_F(TrayWindowTest, ALeftClickTogglesTheWindowAndOpensTheMenuARightClickOnlyOpensIt) {
  Process program = desktop_.start({VEYRA_PROGRAM}, {{"GSETTINGS_BACKEND", "keyfile"}});
  ASSERT_TRUE(main_window_mapped(true));
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty()) << "the tray never showed the icon";

  click(desktop_, icon, 1);
  EXPECT_TRUE(main_window_mapped(false)) << "a left click hides the shown window";
  EXPECT_TRUE(wait_for_menu().has_value()) << "a left click also opens the menu";
  xdotool(desktop_, {"key", "Escape"});
  ASSERT_TRUE(wait_until([&] { return !open_menu(); }, 5s));

  click(desktop_, icon, 1);
  EXPECT_TRUE(main_window_mapped(true)) << "a left click shows the hidden window";
  EXPECT_TRUE(wait_for_menu().has_value());
  xdotool(desktop_, {"key", "Escape"});
  ASSERT_TRUE(wait_until([&] { return !open_menu(); }, 5s));

  click(desktop_, icon, 3);
  EXPECT_TRUE(wait_for_menu().has_value()) << "a right click opens the menu";
  EXPECT_TRUE(main_window_mapped(true)) << "and leaves the window as it was";
  xdotool(desktop_, {"key", "Escape"});
  EXPECT_TRUE(program.running());
}

TEST_F(TrayWindowTest, ShowWindowBringsTheHiddenWindowBack) {
  Process program = desktop_.start({VEYRA_PROGRAM}, {{"GSETTINGS_BACKEND", "keyfile"}});
  const auto main = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(main.has_value());
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty());
  desktop_.request_close(main->id);
  ASSERT_TRUE(main_window_mapped(false));

  click(desktop_, icon, 3);
  const auto menu = wait_for_menu();
  ASSERT_TRUE(menu.has_value());
  choose_menu_item(desktop_, *menu, 0, 2);
  EXPECT_TRUE(main_window_mapped(true));
  EXPECT_TRUE(program.running());
}

TEST_F(TrayWindowTest, ExitSwitchesTheProxyOffStopsTheCoreRecordsItAndEndsWith0) {
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  const pid_t core = cores().at(0);
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty());

  click(desktop_, icon, 3);
  const auto menu = wait_for_menu();
  ASSERT_TRUE(menu.has_value());
  choose_menu_item(desktop_, *menu, 1, 2);

  ASSERT_TRUE(wait_until([&] { return fs::exists(exit_status_file()) && !read_text(exit_status_file()).empty(); }, 20s))
      << "the program did not end";
  EXPECT_EQ(read_text(exit_status_file()), "exit 0\n");
  EXPECT_FALSE(process_alive(core)) << "the core was left running";
  EXPECT_EQ(proxy_mode(), "'none'");
  EXPECT_EQ(saved_proxy_flag(), false);
}

// "退出" while a relay call waits on a server that never answers: the icon
// goes at once and the process ends promptly, not after the call's 30 s.
TEST_F(TrayWindowTest, ExitWhileARequestHangsTakesTheIconAwayAndEndsWithin2sWith0) {
  testing::SilentServer silent;
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty());
  // A relay call that only its 30 s timeout ends; nobody waits for its answer.
  driver.execute(R"(
    const [port] = arguments;
    const call = { id: 7, cmd: 'mihomo_request', args: { method: 'GET', path: '/version', controllerPort: port, secret: 's' } };
    window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify(call) }));
  )",
                 Json::array({silent.port()}));
  ASSERT_TRUE(silent.accepted(1, 10s)) << "the relay call never reached the server";

  click(desktop_, icon, 3);
  const auto menu = wait_for_menu();
  ASSERT_TRUE(menu.has_value());
  choose_menu_item(desktop_, *menu, 1, 2);
  const auto chosen = std::chrono::steady_clock::now();

  EXPECT_TRUE(wait_until(
      [&] {
        return xdotool(desktop_, {"search", "--onlyvisible", "--class", "^veyra-tray$"}).empty();
      },
      5s))
      << "the tray icon stayed while the request was under way";
  const auto status = recorded_exit(40s);
  const auto took = std::chrono::steady_clock::now() - chosen;
  EXPECT_EQ(status, "exit 0");
  EXPECT_LT(took, 2s) << "the process ended only after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
}

TEST_F(TrayWindowTest, ClosingTheWindowLeavesTheProgramTheCoreAndTheProxyRunning) {
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  const pid_t core = cores().at(0);
  const auto main = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(main.has_value());

  ASSERT_FALSE(wait_for_icon().empty());
  desktop_.request_close(main->id);
  ASSERT_TRUE(main_window_mapped(false));
  // The main thread answers this only after it has handled the close to its
  // end; a program that closing ends would never answer it.
  const auto status = driver.invoke("core_status");
  EXPECT_EQ(status, (Json{{"ok", true}, {"value", true}}));
  EXPECT_FALSE(fs::exists(exit_status_file())) << read_text(exit_status_file());
  EXPECT_TRUE(process_alive(core));
  EXPECT_EQ(proxy_mode(), "'manual'");
  EXPECT_EQ(saved_proxy_flag(), true);
}

}  // namespace
}  // namespace veyra::window_testing
