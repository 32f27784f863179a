// The page as the real window shows it: the frame drawn with its stylesheet,
// the start page after the start-up has read the state, navigation, and a
// switch-on refused without a subscription. Saves a picture of the start page
// under test-artifacts/ for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness.hpp"

namespace veyra::window_testing {
namespace {

Json box_of(WebDriver& driver, const std::string& css) {
  return driver.execute(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
      "return {left: r.left, top: r.top, width: r.width, height: r.height};",
      Json::array({css}));
}

std::string style_of(WebDriver& driver, const std::string& css, const std::string& property) {
  return driver
      .execute("return getComputedStyle(document.querySelector(arguments[0])).getPropertyValue(arguments[1]);",
               Json::array({css, property}))
      .get<std::string>();
}

TEST(PageFrame, DrawsTheStartPageWithItsStylesheet) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);

  // The start-up has read the saved state once the start page replaces the loading text.
  ASSERT_TRUE(wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; }));

  EXPECT_EQ(box_of(driver, "aside")["width"], 256);
  EXPECT_EQ(box_of(driver, "header")["height"], 64);
  EXPECT_EQ(text_of(driver, "[data-test=\"title\"]"), "开始");
  EXPECT_EQ(text_of(driver, "[data-test=\"main-button\"]"), "开启");
  EXPECT_EQ(style_of(driver, "[data-test=\"main-button\"]", "background-color"), "rgb(15, 118, 110)");
  EXPECT_EQ(style_of(driver, "body", "background-color"), "rgb(247, 248, 250)");
  EXPECT_EQ(style_of(driver, ".nav-button-active", "color"), "rgb(15, 118, 110)");
  EXPECT_EQ(text_of(driver, "[data-test=\"status-line\"]"), "代理未开启");
  EXPECT_EQ(text_of(driver, "[data-test=\"core-state\"]"), "未运行");
  EXPECT_EQ(text_of(driver, "[data-test=\"metric-proxy\"]"), "系统代理系统代理已关闭");
  EXPECT_EQ(text_of(driver, "[data-test=\"metric-port\"]"), "本地端口7890");
  EXPECT_EQ(box_of(driver, "[data-test=\"switch\"]")["width"], 64);

  // The three cards stand side by side in equal columns.
  const Json first = box_of(driver, "[data-test=\"metric-proxy\"]");
  const Json last = box_of(driver, "[data-test=\"metric-port\"]");
  EXPECT_EQ(first["top"], last["top"]);
  EXPECT_EQ(first["width"], last["width"]);
  EXPECT_GT(last["left"].get<double>(), first["left"].get<double>() + first["width"].get<double>());

  const std::filesystem::path artifacts = VEYRA_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(artifacts);
  const auto picture = artifacts / "start-page.png";
  std::filesystem::remove(picture);
  // The view paints a little after the document changes: wait for the logo
  // and two frames drawn since.
  ASSERT_TRUE(wait_until([&] {
    return driver.execute("const i = document.querySelector('aside img'); return i.complete && i.naturalWidth > 0") == true;
  }));
  driver.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
  driver.save_screenshot(picture);
  ASSERT_TRUE(std::filesystem::exists(picture));
  std::ifstream file(picture, std::ios::binary);
  std::string signature(8, '\0');
  file.read(signature.data(), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
  // A blank window compresses to a few hundred bytes; the drawn page does not.
  EXPECT_GT(std::filesystem::file_size(picture), 10000u);

  // A long value wraps inside its card instead of widening it.
  driver.execute("document.querySelector('[data-test=\"metric-port\"] p:last-child').textContent = 'x'.repeat(300)");
  const Json widened = box_of(driver, "[data-test=\"metric-port\"]");
  EXPECT_EQ(widened["width"], last["width"]);
  EXPECT_GT(widened["height"].get<double>(), last["height"].get<double>());
}

TEST(PageFrame, NavigatesAndRefusesToSwitchOnWithoutASubscription) {
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  ASSERT_TRUE(wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; }));

  driver.click("[data-page=\"about\"]");
  EXPECT_EQ(text_of(driver, "[data-test=\"title\"]"), "关于");
  EXPECT_EQ(text_of(driver, ".nav-button-active"), "关于");
  driver.click("[data-page=\"start\"]");
  EXPECT_EQ(text_of(driver, "[data-test=\"title\"]"), "开始");

  // A fresh state has no subscription: the page says so and shows where to add one.
  driver.click("[data-test=\"main-button\"]");
  ASSERT_TRUE(wait_until([&] { return driver.execute("return !!document.querySelector('[data-test=\"error\"]')") == true; }));
  EXPECT_EQ(text_of(driver, "[data-test=\"error\"]"), "请先添加订阅。");
  EXPECT_EQ(text_of(driver, "[data-test=\"title\"]"), "订阅");
  EXPECT_EQ(text_of(driver, "[data-test=\"main-button\"]"), "开启");
}

}  // namespace
}  // namespace veyra::window_testing
