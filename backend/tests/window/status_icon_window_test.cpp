// The GtkStatusIcon tray host in a real XEmbed tray (trayer under Xvfb),
// driven by real pointer events from xdotool.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "child_process.hpp"
#include "harness.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {
namespace {

bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

class StatusIconTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tray_ = start_system_tray(desktop_);
    start({});
  }

  void start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VEYRA_STATUS_ICON_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    probe_ = ChildProcess(argv, SpawnOptions{desktop_.env(), true, true});
    const auto icon = probe_.read_until([](const std::string& line) { return starts_with(line, "default-icon "); }, 10s);
    ASSERT_TRUE(icon);
    default_icon_ = *icon;
    const auto embedded = probe_.read_until([](const std::string& line) { return starts_with(line, "embedded "); }, 10s);
    ASSERT_TRUE(embedded) << "the tray never took the icon";
    icon_xid_ = embedded->substr(std::string("embedded ").size());
    // The tray maps the icon a moment after it embeds it.
    const auto icons = [this] { return xdotool(desktop_, {"search", "--onlyvisible", "--class", "^veyra-tray$"}); };
    ASSERT_TRUE(wait_until([&] { return std::ranges::count(icons(), icon_xid_) == 1; }, 10s)) << "the icon never showed";
  }

  // The lines up to and including the menu's appearance; empty when it never appeared.
  std::vector<std::string> lines_until_menu(std::string* menu_xid = nullptr, std::chrono::milliseconds timeout = 5s) {
    std::vector<std::string> seen;
    const auto shown = probe_.read_until([](const std::string& line) { return starts_with(line, "menu-shown "); }, timeout, &seen);
    if (!shown) return {};
    if (menu_xid != nullptr) *menu_xid = shown->substr(std::string("menu-shown ").size());
    seen.pop_back();
    return seen;
  }

  Desktop desktop_;
  Process tray_;
  ChildProcess probe_;
  std::string default_icon_;
  std::string icon_xid_;
};

TEST_F(StatusIconTrayTest, TheIconIsTheDefaultWindowIconNearestTo32Pixels) {
  // The probe's default icons are 16, 32 (orange, without alpha) and 48 pixels.
  EXPECT_EQ(default_icon_, "default-icon 32x32 ff8000ff");
}

TEST_F(StatusIconTrayTest, ALeftClickIsReportedOnReleaseAndOpensTheMenu) {
  click(desktop_, icon_xid_, 1);
  EXPECT_EQ(lines_until_menu(), (std::vector<std::string>{"icon click left down", "icon click left up"}));
}

TEST_F(StatusIconTrayTest, ARightClickOpensTheMenu) {
  click(desktop_, icon_xid_, 3);
  EXPECT_EQ(lines_until_menu(), (std::vector<std::string>{"icon click right down", "icon click right up"}));
}

TEST_F(StatusIconTrayTest, AReleaseAwayFromTheIconIsNoClick) {
  xdotool(desktop_, {"mousemove", "--window", icon_xid_, "8", "8", "mousedown", "1"});
  xdotool(desktop_, {"mousemove", "400", "400", "mouseup", "1"});
  std::vector<std::string> seen;
  EXPECT_FALSE(probe_.read_until([](const std::string& line) { return starts_with(line, "menu-shown"); }, 1500ms, &seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"icon click left down"}));
}

TEST_F(StatusIconTrayTest, AMiddleClickIsReportedAndOpensNoMenu) {
  click(desktop_, icon_xid_, 2);
  std::vector<std::string> seen;
  EXPECT_FALSE(probe_.read_until([](const std::string& line) { return starts_with(line, "menu-shown"); }, 1500ms, &seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"icon click middle down", "icon click middle up"}));
}

TEST_F(StatusIconTrayTest, WithoutTheLeftMenuALeftClickOnlyReportsItself) {
  probe_.stop();
  start({"--menu-on-right-only"});
  click(desktop_, icon_xid_, 1);
  std::vector<std::string> seen;
  EXPECT_FALSE(probe_.read_until([](const std::string& line) { return starts_with(line, "menu-shown"); }, 1500ms, &seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"icon click left down", "icon click left up"}));
}

// A double click is two clicks, the second press also reported as a double
// click (with the left menu on, the first release would open the menu, which
// takes the second click).
TEST_F(StatusIconTrayTest, ADoubleClickIsTwoClicksAndADoubleClick) {
  probe_.stop();
  // A loaded machine must not stretch the two clicks beyond the double-click time.
  std::filesystem::create_directories(desktop_.home() / ".config/gtk-3.0");
  std::ofstream(desktop_.home() / ".config/gtk-3.0/settings.ini") << "[Settings]\ngtk-double-click-time=5000\n";
  start({"--menu-on-right-only"});
  xdotool(desktop_, {"mousemove", "--window", icon_xid_, "8", "8", "click", "--repeat", "2", "--delay", "80", "1"});
  std::vector<std::string> seen;
  probe_.read_until([](const std::string&) { return false; }, 1500ms, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"icon click left down", "icon click left up", "icon click left down",
                                            "icon double-click left down", "icon click left up"}));
}

TEST_F(StatusIconTrayTest, AChosenItemIsReportedByItsId) {
  std::string menu_xid;
  click(desktop_, icon_xid_, 3);
  ASSERT_FALSE(lines_until_menu(&menu_xid).empty());
  choose_menu_item(desktop_, menu_xid, 0, 2);
  EXPECT_TRUE(probe_.read_until([](const std::string& line) { return line == "menu show"; }, 5s));

  click(desktop_, icon_xid_, 3);
  ASSERT_FALSE(lines_until_menu(&menu_xid).empty());
  choose_menu_item(desktop_, menu_xid, 1, 2);
  EXPECT_TRUE(probe_.read_until([](const std::string& line) { return line == "menu quit"; }, 5s));
  EXPECT_EQ(probe_.wait_exit(5s), 0);
}

TEST_F(StatusIconTrayTest, HoveringShowsATooltip) {
  int step = 0;
  const bool tooltip_shown = wait_until(
      [&] {
        // The tooltip waits for the pointer to rest over the icon after moving there.
        if (step++ % 20 == 0) xdotool(desktop_, {"mousemove", "--window", icon_xid_, "8", std::to_string(6 + step % 4)});
        for (const auto& xid : xdotool(desktop_, {"search", "--onlyvisible", "--class", "^status_icon_probe$"}))
          if (window_type(desktop_, xid) == "_NET_WM_WINDOW_TYPE_TOOLTIP") return true;
        return false;
      },
      10s);
  EXPECT_TRUE(tooltip_shown);
}

}  // namespace
}  // namespace veyra::window_testing
