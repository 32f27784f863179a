#include <gtest/gtest.h>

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

  EXPECT_EQ(driver.execute("return location.href"), "veyra://localhost/index.html");
  EXPECT_EQ(driver.execute("return document.getElementById('app') !== null"), true);
  // The page's own program loaded from the same origin and mounted.
  EXPECT_EQ(driver.execute("return document.getElementById('app').children.length > 0"), true);
  EXPECT_EQ(driver.execute("return performance.getEntriesByType('resource').every(e => e.name.startsWith('veyra://localhost/'))"), true);
}

}  // namespace
}  // namespace veyra::window_testing
