// The subscriptions page in the real window: the editor dialog, the table,
// the program's own confirmation dialog and the state file behind them, with
// subscriptions served from 127.0.0.1.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>

#include "child_process.hpp"
#include "harness.hpp"
#include "real_core.hpp"
#include "system_tray.hpp"
#include "test_server.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;
using veyra::testing::TestServer;

constexpr const char* ENTER_KEY = "\xee\x80\x87";  // U+E007, WebDriver's Enter

// Nodes that reach their goal directly: with the proxy on, the core sends
// its own provider downloads through the chosen node.
std::string subscription_text(int nodes) {
  std::string text = "proxies:\n";
  for (int i = 0; i < nodes; ++i) text += "  - name: node-" + std::to_string(i) + "\n    type: direct\n";
  return text;
}

std::string element(WebDriver& driver, const std::string& css) {
  const Json found =
      driver.command("POST", "/session/" + driver.session() + "/element", {{"using", "css selector"}, {"value", css}});
  return found.begin().value().get<std::string>();
}

// Types as a user does, key by key, into the field.
void type_into(WebDriver& driver, const std::string& css, const std::string& text) {
  driver.command("POST", "/session/" + driver.session() + "/element/" + element(driver, css) + "/value", {{"text", text}});
}

void clear_field(WebDriver& driver, const std::string& css) {
  driver.command("POST", "/session/" + driver.session() + "/element/" + element(driver, css) + "/clear");
}

// The program's own dialog for the page's confirm(): a window of its own
// titled "Veyra" beside the main one, once it shows.
std::optional<XWindow> confirmation_dialog(const Desktop& desktop, unsigned long main_window,
                                           std::chrono::milliseconds timeout = 10s) {
  std::optional<XWindow> found;
  wait_until(
      [&] {
        for (const auto& window : desktop.windows("Veyra"))
          if (window.id != main_window && window.mapped) found = window;
        return found.has_value();
      },
      timeout);
  return found;
}

std::string x_property(const Desktop& desktop, unsigned long window, const std::string& name) {
  return run_program({"xprop", "-id", std::to_string(window), name}, desktop.env()).out;
}

// Answers the dialog from the keyboard, as a user does: Enter for its default
// "确定", Escape for "取消". No WebDriver call reaches the page meanwhile: its
// script waits on the dialog.
void answer_confirmation(const Desktop& desktop, const XWindow& dialog, bool accept) {
  xdotool(desktop, {"windowfocus", "--sync", std::to_string(dialog.id)});
  xdotool(desktop, {"key", "--clearmodifiers", accept ? "Return" : "Escape"});
}

// Clicks the element through the page, from a task of its own, so that the
// WebDriver call returns before the dialog it opens waits for its answer.
void click_later(WebDriver& driver, const std::string& css) {
  driver.execute("const css = arguments[0]; setTimeout(() => document.querySelector(css).click(), 0)", Json::array({css}));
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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void add_in_dialog(WebDriver& driver, const std::string& name, const std::string& url) {
  driver.click("[data-test=\"add-subscription\"]");
  type_into(driver, "[data-test=\"draft-name\"]", name);
  type_into(driver, "[data-test=\"draft-url\"]", url);
  driver.click("[data-test=\"draft-save\"]");
}

void open_subscriptions_page(WebDriver& driver) {
  ASSERT_TRUE(wait_until([&] {
    return driver.execute(
               "return !!document.querySelector('[data-page=\"subscriptions\"]') && "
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
        status == "updating" ? "更新中"
        : status == "error"  ? "异常"
        : enabled            ? "已启用"
                             : "未启用",
        std::to_string(entry.at("nodeCount").get<int>()),
        updated.empty()
            ? Json("未更新")
            : driver.execute("return new Date(arguments[0]).toLocaleString('zh-CN', { hour12: false })", Json::array({updated})),
        enabled ? "当前" : "启用",
    });
  }
  return rows;
}

class SubscriptionsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [path, nodes] : {std::pair{"/three.yaml", 3}, {"/five.yaml", 5}}) {
      server_.routes.Get(path, [this, nodes](const httplib::Request& request, httplib::Response& response) {
        {
          std::lock_guard lock(mutex_);
          ++requests_[request.path];
        }
        response.set_content(subscription_text(nodes), "text/yaml");
      });
    }
    server_.start();
  }

  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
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
  std::mutex mutex_;
  std::map<std::string, int> requests_;
  Desktop desktop_;
};

// The same page with the real core beside the program, switched on.
class SubscriptionsWithCoreTest : public SubscriptionsWindowTest {
 protected:
  // A state with no subscription whose ports are reserved for this test, so
  // that no other test's core takes them and no other test waits for them
  // (the main road's test is the one that switches on at the defaults).
  void SetUp() override {
    SubscriptionsWindowTest::SetUp();
    write_seeded_state(desktop_.home() / ".local/share/com.veyra.desktop", {.mode = "global",
                                                                            .mixed_port = veyra::testing::closed_port(),
                                                                            .controller_port = veyra::testing::closed_port(),
                                                                            .controller_secret = "subscriptions-with-core-test"});
  }

  void TearDown() override {
    // The core outlives the program by design; a failed test must not leave it behind.
    for (const pid_t pid : cores()) kill(pid, SIGKILL);
  }

  fs::path core_config() const { return desktop_.home() / ".local/share/com.veyra.desktop/mihomo/config.yaml"; }
  std::vector<pid_t> cores() const { return processes_with_argument(core_config().string()); }

  std::string proxy_mode() const {
    Environment env;
    for (const auto& [key, value] : desktop_.env()) env[key] = value;
    env["GSETTINGS_BACKEND"] = "keyfile";
    const auto run = run_program({"gsettings", "get", "org.gnome.system.proxy", "mode"}, env);
    return run.status == 0 ? run.out : "gsettings failed";
  }
};

// Every text the success banner shows from now on, in order.
void record_notices(WebDriver& driver) {
  driver.execute(R"(
    const shown = () => {
      const banner = document.querySelector('[data-test="notice"]');
      return banner ? banner.textContent.trim() : '';
    };
    let last = shown();
    window.seenNotices = [];
    const note = () => {
      const text = shown();
      if (text && text !== last) window.seenNotices.push(text);
      last = text;
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  )");
}

Json seen_notices(WebDriver& driver) { return driver.execute("return window.seenNotices"); }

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

    // The program's confirmation: dismissed keeps the row, accepted deletes it.
    const std::string delete_files = "[data-test=\"subscription-row\"]:nth-child(2) [data-test=\"subscription-delete\"]";
    // WebKit's own dialog would be drawn inside the window and dim the view
    // around it: the spot stays light, as the dialog is a window of its own.
    const auto window = desktop_.wait_for_window("Veyra");
    ASSERT_TRUE(window.has_value());
    const int spot_x = window->x + 128, spot_y = window->y + window->height - 200;
    ASSERT_TRUE(wait_until([&] { return (screen_pixel(desktop_, spot_x, spot_y) & 0xff) >= 0xe0u; }, 5s))
        << std::hex << screen_pixel(desktop_, spot_x, spot_y);
    const unsigned long light = screen_pixel(desktop_, spot_x, spot_y);
    click_later(driver, delete_files);
    auto dialog = confirmation_dialog(desktop_, window->id);
    ASSERT_TRUE(dialog.has_value()) << "no dialog of the program's own";
    EXPECT_EQ(dialog->title, "Veyra");
    EXPECT_EQ(window_type(desktop_, std::to_string(dialog->id)), "_NET_WM_WINDOW_TYPE_DIALOG");
    EXPECT_NE(x_property(desktop_, dialog->id, "WM_TRANSIENT_FOR").find("window id # 0x"), std::string::npos);
    EXPECT_NE(x_property(desktop_, dialog->id, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos);
    EXPECT_EQ(screen_pixel(desktop_, spot_x, spot_y), light);
    desktop_.screenshot(fs::path(VEYRA_TEST_ARTIFACTS_DIR) / "subscriptions-delete-confirmation.png");
    answer_confirmation(desktop_, *dialog, false);
    ASSERT_TRUE(wait_until([&] { return !confirmation_dialog(desktop_, window->id, 0ms).has_value(); }, 5s));
    EXPECT_EQ(table_rows(driver).size(), 2u);
    EXPECT_EQ(saved_state(), state);
    click_later(driver, delete_files);
    dialog = confirmation_dialog(desktop_, window->id);
    ASSERT_TRUE(dialog.has_value());
    answer_confirmation(desktop_, *dialog, true);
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

  const auto window = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  click_later(driver, "[data-test=\"subscription-delete\"]");
  const auto dialog = confirmation_dialog(desktop_, window->id);
  ASSERT_TRUE(dialog.has_value());
  answer_confirmation(desktop_, *dialog, true);
  const Json state = after_step(driver, "订阅已删除。");
  EXPECT_EQ(state["subscriptions"], Json::array());
  EXPECT_EQ(state["settings"]["activeSubscriptionId"], "");
}

// The keyboard stays in the open dialog: Tab and Shift+Tab go round its five
// controls and never reach the sidebar or the header behind it; closed, the
// dialog gives the focus back to the button that opened it.
TEST_F(SubscriptionsWindowTest, TabGoesRoundTheOpenDialogAndTheFocusReturnsToItsButton) {
  WebDriver driver(desktop_, VEYRA_AUTOMATION_PROGRAM);
  open_subscriptions_page(driver);
  const auto window = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  driver.click("[data-test=\"add-subscription\"]");
  ASSERT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"subscription-editor\"] h2") == "新增订阅"; }));
  xdotool(desktop_, {"windowfocus", "--sync", std::to_string(window->id)});
  const auto focused = [&] {
    return driver.execute(
        "const e = document.activeElement;"
        "return e && e.closest('[data-test=\"subscription-editor\"]') ? e.dataset.test : 'outside: ' + (e && e.outerHTML.slice(0, "
        "80))");
  };
  EXPECT_EQ(focused(), "draft-name");
  const Json forward = Json::array({"draft-url", "draft-remark", "draft-cancel", "draft-save", "draft-name", "draft-url"});
  Json seen = Json::array();
  for (std::size_t i = 0; i < forward.size(); ++i) {
    xdotool(desktop_, {"key", "--clearmodifiers", "Tab"});
    seen.push_back(focused());
  }
  EXPECT_EQ(seen, forward);
  const Json backward = Json::array({"draft-name", "draft-save", "draft-cancel", "draft-remark", "draft-url", "draft-name"});
  seen = Json::array();
  for (std::size_t i = 0; i < backward.size(); ++i) {
    xdotool(desktop_, {"key", "--clearmodifiers", "shift+Tab"});
    seen.push_back(focused());
  }
  EXPECT_EQ(seen, backward);
  // Enter on the focused "取消" closes the dialog, and the focus goes back.
  xdotool(desktop_, {"key", "--clearmodifiers", "shift+Tab", "shift+Tab"});
  ASSERT_EQ(focused(), "draft-cancel");
  xdotool(desktop_, {"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(
      wait_until([&] { return driver.execute("return !document.querySelector('[data-test=\"subscription-editor\"]')") == true; }));
  EXPECT_EQ(driver.execute("return document.activeElement && document.activeElement.dataset.test"), "add-subscription");
}

// The web view's own menu: none on the page, and in a text field only what
// helps there, which works as it should.
TEST_F(SubscriptionsWindowTest, TheViewsMenuShowsOnlyInAFieldAndOnlyItsTextActions) {
  WebDriver driver(desktop_, VEYRA_AUTOMATION_PROGRAM);
  open_subscriptions_page(driver);
  const auto window = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  const std::string id = std::to_string(window->id);
  click(desktop_, id, 3, window->width / 2, window->height / 2);
  EXPECT_FALSE(wait_until([&] { return open_popup_menu(desktop_).has_value(); }, 2s)) << "a menu on the page";

  driver.click("[data-test=\"add-subscription\"]");
  const std::string field = "[data-test=\"draft-name\"]";
  type_into(driver, field, "typed");
  const auto value = [&] { return driver.execute("return document.querySelector(arguments[0]).value", Json::array({field})); };
  const auto menu_in_field = [&] {
    driver.execute("document.querySelector(arguments[0]).select()", Json::array({field}));
    const Json at = driver.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x + 24, r.y + r.height / 2]",
        Json::array({field}));
    click(desktop_, id, 3, at[0].get<int>(), at[1].get<int>());
    std::optional<std::string> menu;
    wait_until([&] { return (menu = open_popup_menu(desktop_)).has_value(); }, 5s);
    return menu;
  };
  // Cut, copy, paste, delete and select all, in WebKit's order.
  auto menu = menu_in_field();
  ASSERT_TRUE(menu.has_value()) << "no menu in a text field";
  desktop_.screenshot(fs::path(VEYRA_TEST_ARTIFACTS_DIR) / "subscriptions-field-menu.png");
  choose_menu_item(desktop_, *menu, 0, 5);
  EXPECT_TRUE(wait_until([&] { return value() == ""; }, 5s)) << value().dump();
  menu = menu_in_field();
  ASSERT_TRUE(menu.has_value());
  choose_menu_item(desktop_, *menu, 2, 5);
  EXPECT_TRUE(wait_until([&] { return value() == "typed"; }, 5s)) << value().dump();
}

// Enabling another subscription while the proxy is on switches the core off,
// fetches the new one and starts the core again with it; refreshing all while
// on makes the core download its provider again.
TEST_F(SubscriptionsWithCoreTest, EnablingAnotherWhileOnRestartsTheCoreWithItAndUpdatingAllRefreshesTheProvider) {
  VEYRA_REQUIRE_REAL_CORE(core);
  const fs::path program_dir = desktop_.home() / "program";
  fs::create_directories(program_dir);
  fs::copy_file(VEYRA_AUTOMATION_PROGRAM, program_dir / "veyra-automation");
  fs::copy_file(*core_found, program_dir / "mihomo");

  WebDriver driver(desktop_, (program_dir / "veyra-automation").string(), {{"GSETTINGS_BACKEND", "keyfile"}});
  open_subscriptions_page(driver);
  add_in_dialog(driver, "Three", server_.url("/three.yaml"));
  after_step(driver, "订阅已保存。");
  driver.click("[data-test=\"update-all\"]");
  after_step(driver, "订阅更新完成。");
  add_in_dialog(driver, "Five", server_.url("/five.yaml"));
  after_step(driver, "订阅已保存。");

  driver.click("[data-test=\"main-button\"]");
  ASSERT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"notice\"]").starts_with("系统代理已开启。"); }, 45s))
      << text_of(driver, "[data-test=\"error\"]");
  ASSERT_EQ(cores().size(), 1u);
  EXPECT_NE(read_file(core_config()).find(server_.url("/three.yaml")), std::string::npos);

  record_notices(driver);
  driver.click("[data-test=\"subscription-row\"]:nth-child(2) [data-test=\"subscription-enable\"]");
  ASSERT_TRUE(wait_until(
      [&] {
        const Json seen = seen_notices(driver);
        return seen.size() >= 3 && seen.back().get<std::string>().starts_with("系统代理已开启。");
      },
      60s))
      << seen_notices(driver).dump() << text_of(driver, "[data-test=\"error\"]");
  const Json seen = seen_notices(driver);
  EXPECT_EQ(seen[0], "系统代理已关闭，mihomo 内核已停止。");
  EXPECT_EQ(seen[1], "已启用订阅「Five」。");
  // Then only the switch-on's own messages: no second enabling, no switch-off.
  for (std::size_t i = 2; i < seen.size(); ++i) {
    const std::string text = seen[i];
    EXPECT_FALSE(text.starts_with("已启用订阅") || text.starts_with("系统代理已关闭")) << seen.dump();
  }

  Json state = saved_state();
  EXPECT_EQ(state["settings"]["systemProxyEnabled"], true);
  EXPECT_EQ(state["settings"]["activeSubscriptionId"], state["subscriptions"][1]["id"]);
  EXPECT_EQ(state["subscriptions"][0]["enabled"], false);
  EXPECT_EQ(state["subscriptions"][1]["enabled"], true);
  EXPECT_EQ(state["subscriptions"][1]["status"], "active");
  EXPECT_EQ(state["subscriptions"][1]["nodeCount"], 5);
  EXPECT_EQ(table_rows(driver), rows_for(driver, state));
  ASSERT_EQ(cores().size(), 1u);
  const std::string config = read_file(core_config());
  EXPECT_NE(config.find(server_.url("/five.yaml")), std::string::npos);
  EXPECT_EQ(config.find(server_.url("/three.yaml")), std::string::npos);
  EXPECT_EQ(proxy_mode(), "'manual'\n");

  // The page's own fetch of each address plus the core's download of the
  // active provider.
  ASSERT_TRUE(wait_until([&] { return requests("/five.yaml") >= 2; }));
  const int before = requests("/five.yaml");
  driver.click("[data-test=\"update-all\"]");
  state = after_step(driver, "订阅更新完成。");
  EXPECT_GE(requests("/five.yaml"), before + 2);
  EXPECT_EQ(state["subscriptions"][1]["status"], "active");
  EXPECT_EQ(state["subscriptions"][0]["status"], "idle");

  driver.click("[data-test=\"main-button\"]");
  EXPECT_TRUE(wait_for_notice(driver, "系统代理已关闭，mihomo 内核已停止。"));
  EXPECT_TRUE(wait_until([&] { return cores().empty(); }));
}

}  // namespace
}  // namespace veyra::window_testing
