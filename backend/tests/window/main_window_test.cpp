#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"

namespace veyra::window_testing {
namespace {

TEST(MainWindow, OpensWithItsTitleAndSizeShowingTheLocalPage) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);

  const auto window = desktop.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(desktop.windows("Veyra").size(), 1u);
  EXPECT_EQ(window->width, 1180);
  EXPECT_EQ(window->height, 760);
  EXPECT_EQ(window->min_width, 1040);
  EXPECT_EQ(window->min_height, 680);
  // The compiled-in icon: clear in its rounded corners, opaque inside.
  ASSERT_EQ(window->icon_width, 32);
  ASSERT_EQ(window->icon_height, 32);
  ASSERT_EQ(window->icon.size(), 1024u);
  EXPECT_EQ(window->icon[0] >> 24, 0u);
  EXPECT_EQ(window->icon[16 * 32 + 4] >> 24, 255u);

  EXPECT_EQ(driver.execute("return location.href"), "veyra://localhost/index.html");
  EXPECT_EQ(driver.execute("return document.getElementById('app') !== null"), true);
  // The page's own program loaded from the same origin and mounted.
  EXPECT_EQ(driver.execute("return document.getElementById('app').children.length > 0"), true);
  EXPECT_EQ(driver.execute("return performance.getEntriesByType('resource').every(e => e.name.startsWith('veyra://localhost/'))"),
            true);

  // The page's own document title never becomes the window's.
  driver.execute("document.title = 'Something else'");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(desktop.windows("Veyra").size(), 1u);
  EXPECT_TRUE(desktop.windows("Something else").empty());
}

}  // namespace
}  // namespace veyra::window_testing

namespace veyra::window_testing {
namespace {

// Only the test build may be driven: the shipped program refuses WebDriver
// and opens no inspector for it.
TEST(MainWindow, TheShippedProgramCannotBeDriven) {
  Desktop desktop;
  // The test build is driven within a few seconds.
  EXPECT_THROW(WebDriver(desktop, VEYRA_PROGRAM, {}, 15s), std::exception);
}

}  // namespace
}  // namespace veyra::window_testing

namespace veyra::window_testing {
namespace {

// What the screen shows is the page itself, not an empty or an error view.
TEST(MainWindow, TheScreenShowsThePage) {
  Desktop desktop;
  Process app = desktop.start({VEYRA_PROGRAM});
  const auto window = desktop.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(wait_until([&] { return desktop.colours_in(*window) > 50; }, 15s)) << desktop.colours_in(*window);
  EXPECT_TRUE(desktop.screenshot(desktop.home() / "screen.png"));
}

}  // namespace
}  // namespace veyra::window_testing
