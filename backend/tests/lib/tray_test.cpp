/*
 * Tests how the tray drives the main window and the exit. setup_tray creates one icon through
 * FakeTrayHost and hands it menu and icon handlers. on_tray_icon_event toggles the window only on
 * a left-button release. on_tray_menu_event reacts to the exact ids "show" and "exit".
 * hide_window_on_close and on_window_event turn a close request into a hide, plus an exit with
 * code 0 when the tray icon is not shown. Each case builds a fresh TrayHarness and compares the
 * FakeWindow's recorded call names with SHOWN or HIDDEN.
 */
#include "tray.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "serial_lane.hpp"
#include "task_runner.hpp"

namespace veyra {
namespace {

using testing::FakeShell;
using testing::FakeTrayHost;
using testing::FakeWindow;
using Kind = TrayIconEvent::Kind;
using Button = TrayIconEvent::Button;
using State = TrayIconEvent::ButtonState;

// Unlike the exit harness, no core state is passed to the Application. The FakeWindow is
// registered under the name "main", the only window the tray code touches.
struct TrayHarness {
  FakeShell shell;
  Platform platform;
  ThreadPool tasks{1};
  SerialLane lane;
  Application app{shell, platform, tasks, lane};
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();

  TrayHarness() { shell.windows["main"] = main; }
};

// Bringing the window forward always expects all three calls in this order, even when the window
// is hidden but not minimized.
const std::vector<std::string> SHOWN = {"show", "unminimize", "set_focus"};
const std::vector<std::string> HIDDEN = {"hide"};

TEST(SetupTray, BuildsTheIconWithTheTwoItemMenuAndTheTooltip) {
  TrayHarness h;
  FakeTrayHost& tray = h.shell.tray_host;
  ASSERT_TRUE(setup_tray(h.app).has_value());
  ASSERT_EQ(tray.created.size(), 1u);
  const auto& options = tray.created[0];
  // Two items with ids "show" and "exit". The labels are display text only; on_tray_menu_event
  // matches the ids, as OtherIdsDoNothing shows.
  EXPECT_EQ(options.menu, (TrayMenu{{{"show", "显示窗口", true, std::nullopt}, {"exit", "退出", true, std::nullopt}}}));
  EXPECT_EQ(options.tooltip, "Veyra");
  EXPECT_EQ(options.icon, *tray.icon);
  // The menu opens on a left click, yet the icon handler still receives the left release. The next
  // test shows that release hiding the window.
  EXPECT_TRUE(options.menu_on_left_click);
  // Nothing is done to the window while the tray is set up.
  EXPECT_TRUE(h.main->calls.empty());
}

TEST(SetupTray, TheHandlersItHandsOverReachTheApplication) {
  TrayHarness h;
  FakeTrayHost& tray = h.shell.tray_host;
  ASSERT_TRUE(setup_tray(h.app).has_value());
  ASSERT_TRUE(tray.handlers.on_menu && tray.handlers.on_icon);

  // A left release on a visible window hides it through the handed-over icon handler. "show"
  // through the menu handler then brings it back.
  tray.handlers.on_icon(TrayIconEvent{Kind::Click, Button::Left, State::Up});
  EXPECT_EQ(h.main->calls, HIDDEN);
  h.main->calls.clear();
  tray.handlers.on_menu("show");
  EXPECT_EQ(h.main->calls, SHOWN);
}

TEST(SetupTray, AMissingWindowIconEndsItBeforeTheTrayIsCreated) {
  TrayHarness h;
  FakeTrayHost& tray = h.shell.tray_host;
  // A failed icon lookup is returned unchanged as the setup's error, and create is never called.
  tray.icon = fail("no default window icon");
  const auto result = setup_tray(h.app);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no default window icon");
  EXPECT_TRUE(tray.created.empty());
}

TEST(SetupTray, TheTrayIconsFailureIsItsError) {
  TrayHarness h;
  FakeTrayHost& tray = h.shell.tray_host;
  tray.create_error = "no tray";
  const auto result = setup_tray(h.app);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no tray");
}

// `failing` names FakeWindow calls that return failures. `visible_after` is the window's
// visibility once the event is handled.
struct LeftClickCase {
  const char* name;
  bool has_window;
  bool visible;
  bool minimized;
  std::set<std::string, std::less<>> failing;
  std::vector<std::string> expected_calls;
  bool visible_after;
};

TEST(TrayIconEvents, ALeftReleaseTogglesTheMainWindow) {
  // A minimized window counts as visible and is hidden. A failed visibility query is treated as
  // hidden, so the window is shown. A failed hide is not followed by a show. When every step
  // fails, all three show calls are still attempted, and the window stays hidden. Without a "main"
  // window nothing is called.
  const std::vector<LeftClickCase> cases = {
      {"visible", true, true, false, {}, HIDDEN, false},
      {"hidden", true, false, false, {}, SHOWN, true},
      {"minimized counts as visible", true, true, true, {}, HIDDEN, false},
      {"hidden and minimized is restored", true, false, true, {}, SHOWN, true},
      {"a failed query shows it", true, true, false, {"is_visible"}, SHOWN, true},
      {"a failed hide is ignored and does not show it", true, true, false, {"hide"}, HIDDEN, true},
      {"every step failing", true, false, false, {"is_visible", "show", "unminimize", "set_focus"}, SHOWN, false},
      {"missing window", false, true, false, {}, {}, true},
  };
  for (const auto& c : cases) {
    TrayHarness h;
    h.main->visible = c.visible;
    h.main->minimized = c.minimized;
    h.main->failing = c.failing;
    // A second window stays untouched in every case, showing that only the window named "main" is
    // used.
    auto other = std::make_shared<FakeWindow>();
    h.shell.windows["other"] = other;
    if (!c.has_window) h.shell.windows.erase("main");

    on_tray_icon_event(h.app, TrayIconEvent{Kind::Click, Button::Left, State::Up});
    EXPECT_EQ(h.main->calls, c.expected_calls) << c.name;
    EXPECT_EQ(h.main->visible, c.visible_after) << c.name;
    EXPECT_TRUE(other->calls.empty()) << c.name;
  }
}

// The first release hides the minimized window, since minimized counts as visible. The second
// shows it and clears the minimized flag.
TEST(TrayIconEvents, TwoLeftClicksHideAMinimizedWindowThenRestoreIt) {
  TrayHarness h;
  h.main->minimized = true;
  on_tray_icon_event(h.app, TrayIconEvent{Kind::Click, Button::Left, State::Up});
  EXPECT_FALSE(h.main->visible);
  on_tray_icon_event(h.app, TrayIconEvent{Kind::Click, Button::Left, State::Up});
  EXPECT_TRUE(h.main->visible);
  EXPECT_FALSE(h.main->minimized);
  EXPECT_EQ(h.main->calls, (std::vector<std::string>{"hide", "show", "unminimize", "set_focus"}));
}

TEST(TrayIconEvents, EveryOtherEventIsIgnored) {
  // Presses, right and middle buttons, double clicks, and enter, move and leave events. Each is
  // checked against both visible and hidden windows, and none may touch the window.
  const std::vector<TrayIconEvent> ignored = {
      {Kind::Click, Button::Left, State::Down},       {Kind::Click, Button::Right, State::Up},
      {Kind::Click, Button::Right, State::Down},      {Kind::Click, Button::Middle, State::Up},
      {Kind::Click, Button::Middle, State::Down},     {Kind::DoubleClick, Button::Left, State::Up},
      {Kind::DoubleClick, Button::Left, State::Down}, {Kind::DoubleClick, Button::Right, State::Up},
      {Kind::Enter, Button::Left, State::Up},         {Kind::Move, Button::Left, State::Up},
      {Kind::Leave, Button::Left, State::Up},
  };
  for (const bool visible : {true, false}) {
    for (std::size_t i = 0; i < ignored.size(); ++i) {
      TrayHarness h;
      h.main->visible = visible;
      on_tray_icon_event(h.app, ignored[i]);
      EXPECT_TRUE(h.main->calls.empty()) << "event " << i << " visible " << visible;
      EXPECT_EQ(h.main->visible, visible);
    }
  }
}

TEST(TrayMenuEvents, ShowBringsTheMainWindowForward) {
  TrayHarness h;
  h.main->visible = false;
  h.main->minimized = true;
  on_tray_menu_event(h.app, "show");
  EXPECT_EQ(h.main->calls, SHOWN);
  EXPECT_TRUE(h.main->visible);
  EXPECT_FALSE(h.main->minimized);
  EXPECT_TRUE(h.shell.exit_requests.empty());
}

TEST(TrayMenuEvents, ShowWithoutAMainWindowDoesNothing) {
  TrayHarness h;
  // With no windows at all, "show" does nothing and must not request an exit.
  h.shell.windows.clear();
  on_tray_menu_event(h.app, "show");
  EXPECT_TRUE(h.shell.exit_requests.empty());
}

TEST(TrayMenuEvents, OtherIdsDoNothing) {
  // Ids are compared exactly. A different case, a surrounding space, a synonym or a menu label all
  // fall through to nothing.
  for (const std::string id : {"", "Show", "SHOW", "show ", " exit", "Exit", "quit", "显示窗口", "退出"}) {
    TrayHarness h;
    on_tray_menu_event(h.app, id);
    EXPECT_TRUE(h.main->calls.empty()) << '"' << id << '"';
    EXPECT_TRUE(h.shell.exit_requests.empty()) << '"' << id << '"';
  }
}

// The close is prevented even when hide fails. In that case the window stays visible, so `visible`
// equals `hide_fails`.
TEST(HideWindowOnClose, ACloseRequestIsCancelledAndTheWindowHidden) {
  for (const bool hide_fails : {false, true}) {
    FakeWindow window;
    if (hide_fails) window.failing = {"hide"};
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    hide_window_on_close(window, event);
    EXPECT_TRUE(event.prevent_close) << hide_fails;
    EXPECT_EQ(window.calls, HIDDEN);
    EXPECT_EQ(window.visible, hide_fails);
  }
}

TEST(HideWindowOnClose, OtherEventsAreLeftAlone) {
  FakeWindow window;
  WindowEvent event{WindowEvent::Kind::Other};
  hide_window_on_close(window, event);
  EXPECT_FALSE(event.prevent_close);
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(window.visible);
}

TEST(OnWindowEvent, ACloseHidesTheWindowWhileTheTrayShowsTheIconAndEndsTheProgramWhereNoTrayDoes) {
  struct Case {
    bool tray_shown;
    WindowEvent::Kind kind;
    bool prevented;
    std::vector<std::string> calls;
    std::vector<int> exits;
  };
  // With the tray icon shown, a close only hides the window. Without it, the window is hidden and
  // exit code 0 is requested. Other events change nothing either way.
  const Case cases[] = {
      {true, WindowEvent::Kind::CloseRequested, true, HIDDEN, {}},
      {false, WindowEvent::Kind::CloseRequested, true, HIDDEN, {0}},
      {true, WindowEvent::Kind::Other, false, {}, {}},
      {false, WindowEvent::Kind::Other, false, {}, {}},
  };
  for (const auto& c : cases) {
    TrayHarness h;
    h.shell.tray_host.shown = c.tray_shown;
    WindowEvent event{c.kind};
    on_window_event(h.app, *h.main, event);
    EXPECT_EQ(event.prevent_close, c.prevented) << c.tray_shown;
    EXPECT_EQ(h.main->calls, c.calls) << c.tray_shown;
    // The exit's steps run on the lane; its request comes back to the main thread.
    h.shell.drain_until([&] { return h.shell.exit_requests.size() >= c.exits.size(); }, std::chrono::seconds(5));
    EXPECT_EQ(h.shell.exit_requests, c.exits) << c.tray_shown;
  }
}

}  // namespace
}  // namespace veyra
