/*
 * Tests the second-instance handler and show_main_window against a FakeShell. The main window is
 * shown, unminimized and focused in that order, and every step is still attempted when the one
 * before fails. A shell with no window labelled "main" is left untouched and gives no error.
 */
#include "app.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"

namespace veyra {
namespace {

using testing::FakeShell;
using testing::FakeWindow;

TEST(ShowMainWindow, ShowsRestoresAndFocusesEvenWhenEachStepFails) {
  for (const bool failing : {false, true}) {
    FakeShell shell;
    auto window = std::make_shared<FakeWindow>();
    window->visible = false;
    window->minimized = true;
    window->fail_all = failing;
    shell.windows["main"] = window;
    on_second_instance(shell, {"--x"}, "/tmp");
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_EQ(window->visible, !failing);
    EXPECT_EQ(window->minimized, failing);
  }
}

TEST(ShowMainWindow, OnlyTheMainWindowCountsAndNoneIsNoError) {
  FakeShell shell;
  auto other = std::make_shared<FakeWindow>();
  shell.windows["settings"] = other;
  show_main_window(shell);
  EXPECT_TRUE(other->calls.empty());
}

}  // namespace
}  // namespace veyra
