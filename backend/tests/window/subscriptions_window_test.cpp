// The subscriptions page in the real window: the editor dialog, the table,
// the web view's own confirmation dialog and the state file behind them, with
// subscriptions served from 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "harness.hpp"
#include "test_server.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;
using veyra::testing::TestServer;

constexpr const char* ENTER_KEY = "\xee\x80\x87";  // U+E007, WebDriver's Enter

std::string subscription_text(int nodes) {
  std::string text = "proxies:\n";
  for (int i = 0; i < nodes; ++i)
    text += "  - name: node-" + std::to_string(i) + "\n    type: ss\n    server: 127.0.0.1\n    port: 1\n";
  return text;
}

std::string element(WebDriver& driver, const std::string& css) {
  const Json found =
      driver.command("POST", "/session/" + driver.session() + "/element", {{"using", "css selector"}, {"value", css}});
  return found.begin().value().get<std::string>();
}

// Types as a user does, key by key, into the field.
void type_into(WebDriver& driver, const std::string& css, const std::string& text) {
  driver.command("POST", "/session/" + driver.session() + "/element/" + element(driver, css) + "/value",
                 {{"text", text}});
}

void clear_field(WebDriver& driver, const std::string& css) {
  driver.command("POST", "/session/" + driver.session() + "/element/" + element(driver, css) + "/clear");
}

std::string text_of(WebDriver& driver, const std::string& css) {
  const Json text = driver.execute(
      "const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : '';", Json::array({css}));
  return text.get<std::string>();
}

std::string alert_text(WebDriver& driver) {
  return driver.command("GET", "/session/" + driver.session() + "/alert/text").get<std::string>();
}

void answer_alert(WebDriver& driver, bool accept) {
  driver.command("POST", "/session/" + driver.session() + (accept ? "/alert/accept" : "/alert/dismiss"));
}

// One pixel of the screen as 0xRRGGBB.
unsigned long screen_pixel(const Desktop& desktop, int x, int y) {
  Display* display = XOpenDisplay(desktop.display().c_str());
  if (display == nullptr) return 0;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  const unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) & 0xffffff : 0;
  if (image != nullptr) XDestroyImage(image);
  XCloseDisplay(display);
  return pixel;
}

bool wait_for_notice(WebDriver& driver, const std::string& text) {
  return wait_until([&] { return text_of(driver, "[data-test=\"notice\"]") == text; });
}

void open_subscriptions_page(WebDriver& driver) {
  ASSERT_TRUE(wait_until([&] {
    return driver.execute("return !!document.querySelector('[data-page=\"subscriptions\"]') && "
                          "!document.body.textContent.includes('正在加载本地配置...')") == true;
  }));
  driver.click("[data-page=\"subscriptions\"]");
  ASSERT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"title\"]") == "订阅"; }));
}

// Each row as the table shows it: name, remark line, status, node count,
// last update and the enabling button's label.
Json table_rows(WebDriver& driver) {
  return driver.execute(R"(
    const cells = ['subscription-name', 'subscription-remark', 'subscription-status', 'subscription-nodes',
                   'subscription-updated', 'subscription-enable'];
    return [...document.querySelectorAll('[data-test="subscription-row"]')].map((row) =>
      cells.map((cell) => row.querySelector('[data-test="' + cell + '"]').textContent.trim()));
  )");
}

// The rows that the saved subscriptions stand for; the moment of the last
// update is written the way the web view formats it.
Json rows_for(WebDriver& driver, const Json& state) {
  Json rows = Json::array();
  for (const Json& entry : state.at("subscriptions")) {
    const std::string status = entry.at("status");
    const bool enabled = entry.at("enabled");
    const std::string updated = entry.at("lastUpdatedAt");
    const std::string remark = entry.at("remark");
    rows.push_back({
        entry.at("name"),
        remark.empty() ? "本地订阅" : remark,
        status == "updating" ? "更新中" : status == "error" ? "异常" : enabled ? "已启用" : "未启用",
        std::to_string(entry.at("nodeCount").get<int>()),
        updated.empty() ? Json("未更新")
                        : driver.execute("return new Date(arguments[0]).toLocaleString('zh-CN', { hour12: false })",
                                         Json::array({updated})),
        enabled ? "当前" : "启用",
    });
  }
  return rows;
}

class SubscriptionsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes.Get("/three.yaml", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(subscription_text(3), "text/yaml");
    });
    server_.routes.Get("/five.yaml", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(subscription_text(5), "text/yaml");
    });
    server_.start();
  }

  Json saved_state() const {
    std::ifstream in(desktop_.home() / ".local/share/com.veyra.desktop/state.json", std::ios::binary);
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  }

  // Waits for the banner, then finds the table and the state file agreeing.
  Json after_step(WebDriver& driver, const std::string& notice) {
    EXPECT_TRUE(wait_for_notice(driver, notice)) << text_of(driver, "[data-test=\"error\"]");
    const Json state = saved_state();
    EXPECT_TRUE(state.is_object());
    EXPECT_EQ(table_rows(driver), rows_for(driver, state));
    return state;
  }

  TestServer server_;
  Desktop desktop_;
};

TEST_F(SubscriptionsWindowTest, AddEditAndDeleteKeepTheTableAndTheStateFileTogether) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex moment(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  Json before_restart;
  {
    WebDriver driver(desktop_, VEYRA_AUTOMATION_PROGRAM);
    open_subscriptions_page(driver);
    EXPECT_EQ(table_rows(driver), Json::array());
    EXPECT_EQ(driver.execute("return document.querySelector('[data-test=\"update-all\"]').disabled"), true);

    // Added in the dialog, submitted by Enter: enabled at once, not fetched.
    driver.click("[data-test=\"add-subscription\"]");
    EXPECT_EQ(text_of(driver, "[data-test=\"subscription-editor\"] h2"), "新增订阅");
    EXPECT_EQ(driver.execute("return document.activeElement.dataset.test"), "draft-name");
    type_into(driver, "[data-test=\"draft-name\"]", "  Home  ");
    type_into(driver, "[data-test=\"draft-url\"]", server_.url("/three.yaml"));
    type_into(driver, "[data-test=\"draft-remark\"]", "desk");
    type_into(driver, "[data-test=\"draft-remark\"]", ENTER_KEY);
    Json state = after_step(driver, "订阅已保存。");
    EXPECT_EQ(driver.execute("return !!document.querySelector('[data-test=\"subscription-editor\"]')"), false);
    ASSERT_EQ(state["subscriptions"].size(), 1u);
    const Json home = state["subscriptions"][0];
    EXPECT_TRUE(std::regex_match(home["id"].get<std::string>(), uuid)) << home["id"];
    EXPECT_EQ(home["name"], "Home");
    EXPECT_EQ(home["url"], server_.url("/three.yaml"));
    EXPECT_EQ(state["settings"]["activeSubscriptionId"], home["id"]);
    EXPECT_EQ(table_rows(driver), Json::array({{"Home", "desk", "已启用", "0", "未更新", "当前"}}));

    // The node count comes from the server.
    driver.click("[data-test=\"update-all\"]");
    state = after_step(driver, "订阅更新完成。");
    EXPECT_EQ(state["subscriptions"][0]["nodeCount"], 3);
    EXPECT_EQ(state["subscriptions"][0]["status"], "active");
    EXPECT_TRUE(std::regex_match(state["subscriptions"][0]["lastUpdatedAt"].get<std::string>(), moment));

    // A file address is accepted and stored as typed; its fetch fails with
    // the client's own text and the row shows "异常".
    driver.click("[data-test=\"add-subscription\"]");
    type_into(driver, "[data-test=\"draft-name\"]", "Files");
    type_into(driver, "[data-test=\"draft-url\"]", "file:///etc/hostname");
    driver.click("[data-test=\"draft-save\"]");
    state = after_step(driver, "订阅已保存。");
    ASSERT_EQ(state["subscriptions"].size(), 2u);
    EXPECT_EQ(state["subscriptions"][1]["url"], "file:///etc/hostname");
    EXPECT_EQ(state["subscriptions"][1]["enabled"], false);
    driver.click("[data-test=\"update-all\"]");
    state = after_step(driver, "订阅更新完成。");
    const Json refused = driver.invoke("fetch_subscription_metadata", {{"url", "file:///etc/hostname"}});
    ASSERT_EQ(refused["ok"], false);
    EXPECT_EQ(state["subscriptions"][1]["status"], "error");
    EXPECT_EQ(state["subscriptions"][1]["lastError"], refused["value"]);
    EXPECT_EQ(table_rows(driver)[1][2], "异常");

    // Edited: new texts, the status back to idle, the count kept.
    driver.click("[data-test=\"subscription-row\"]:nth-child(1) [data-test=\"subscription-edit\"]");
    EXPECT_EQ(text_of(driver, "[data-test=\"subscription-editor\"] h2"), "编辑订阅");
    EXPECT_EQ(driver.execute("return [...document.querySelectorAll('[data-test=\"subscription-editor\"] input')]"
                             ".map((input) => input.value)"),
              Json::array({"Home", server_.url("/three.yaml"), "desk"}));
    clear_field(driver, "[data-test=\"draft-name\"]");
    type_into(driver, "[data-test=\"draft-name\"]", "Home 2");
    clear_field(driver, "[data-test=\"draft-url\"]");
    type_into(driver, "[data-test=\"draft-url\"]", server_.url("/five.yaml"));
    driver.click("[data-test=\"draft-save\"]");
    state = after_step(driver, "订阅已保存。");
    EXPECT_EQ(state["subscriptions"][0]["name"], "Home 2");
    EXPECT_EQ(state["subscriptions"][0]["url"], server_.url("/five.yaml"));
    EXPECT_EQ(state["subscriptions"][0]["status"], "idle");
    EXPECT_EQ(state["subscriptions"][0]["nodeCount"], 3);

    // The web view's confirmation: dismissed keeps the row, accepted deletes it.
    const std::string delete_files = "[data-test=\"subscription-row\"]:nth-child(2) [data-test=\"subscription-delete\"]";
    // The web view draws the dialog inside the window and dims the view
    // around it: a spot of the window darkens while it shows.
    const auto window = desktop_.wait_for_window("Veyra");
    ASSERT_TRUE(window.has_value());
    const int spot_x = window->x + 128, spot_y = window->y + window->height - 200;
    const unsigned long light = screen_pixel(desktop_, spot_x, spot_y);
    ASSERT_GE(light & 0xff, 0xe0u) << std::hex << light;
    driver.click(delete_files);
    EXPECT_EQ(alert_text(driver), "确定删除订阅「Files」吗？");
    EXPECT_TRUE(wait_until([&] { return (screen_pixel(desktop_, spot_x, spot_y) & 0xff) + 0x30 < (light & 0xff); }, 5s))
        << std::hex << screen_pixel(desktop_, spot_x, spot_y);
    answer_alert(driver, false);
    EXPECT_TRUE(wait_until([&] { return screen_pixel(desktop_, spot_x, spot_y) == light; }, 5s));
    EXPECT_EQ(table_rows(driver).size(), 2u);
    EXPECT_EQ(saved_state(), state);
    driver.click(delete_files);
    EXPECT_EQ(alert_text(driver), "确定删除订阅「Files」吗？");
    answer_alert(driver, true);
    state = after_step(driver, "订阅已删除。");
    ASSERT_EQ(state["subscriptions"].size(), 1u);
    EXPECT_EQ(state["subscriptions"][0]["name"], "Home 2");
    before_restart = state;
  }

  // A new start shows what was saved.
  WebDriver driver(desktop_, VEYRA_AUTOMATION_PROGRAM);
  open_subscriptions_page(driver);
  EXPECT_EQ(saved_state(), before_restart);
  EXPECT_EQ(table_rows(driver), rows_for(driver, before_restart));
  EXPECT_EQ(table_rows(driver)[0][0], "Home 2");

  driver.click("[data-test=\"subscription-delete\"]");
  EXPECT_EQ(alert_text(driver), "确定删除订阅「Home 2」吗？");
  answer_alert(driver, true);
  const Json state = after_step(driver, "订阅已删除。");
  EXPECT_EQ(state["subscriptions"], Json::array());
  EXPECT_EQ(state["settings"]["activeSubscriptionId"], "");
}

}  // namespace
}  // namespace veyra::window_testing
