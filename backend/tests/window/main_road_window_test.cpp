// The whole main road in one run, the way a user meets it: the test build
// with the real mihomo core beside it, from a fresh application-data folder,
// under Xvfb with a session bus and an XEmbed tray, driven by the texts on
// the screen. Every outside address is a server of this test on 127.0.0.1:
// the subscription (whose nodes are the test's own proxies), the
// connectivity check, the release manifest and the provider directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <regex>

#include "child_process.hpp"
#include "driven_program.hpp"
#include "harness.hpp"
#include "node_proxy.hpp"
#include "package_info.hpp"
#include "proxy_client.hpp"
#include "real_core.hpp"
#include "reserved_ports.hpp"
#include "system_tray.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;
using veyra::testing::NodeProxy;
using veyra::testing::TestServer;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A listener on 127.0.0.1:`port` while it lives: another program holds the port.
class HeldPort {
 public:
  explicit HeldPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// The download server: the newest release is 0.2.0 for whatever platform key
// the build asks under.
void serve_release_manifest(TestServer& server) {
  server.routes.Get(
      R"(/releases/latest-([a-z0-9_-]+)\.json)", [&server](const httplib::Request& request, httplib::Response& response) {
        const Json manifest = {{"version", "0.2.0"},
                               {"notes", "修复连接问题"},
                               {"pub_date", "2026-12-01T00:00:00Z"},
                               {"platforms", {{request.matches[1].str(), {{"url", server.url("/files/veyra-0.2.0")}}}}}};
        response.set_content(manifest.dump(), "application/json");
      });
}

// The provider directory, readable from the page's origin.
void serve_link_directory(TestServer& server) {
  server.routes.Get("/wp-json/link/v1/jumps", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    const Json items = Json::array({
        {{"title", "Alpha 云"},
         {"summary", "稳定线路"},
         {"price", "￥12.5/月"},
         {"txt", "100"},
         {"permalink", "https://alpha.example/plan"}},
        {{"title", "Beta"}, {"price", 12}, {"size", "200gb"}, {"link", "https://beta.example/"}},
    });
    response.set_content(Json{{"items", items}}.dump(), "application/json");
  });
}

class MainRoadWindowTest : public DrivenProgramTest {
 protected:
  void SetUp() override {
    check_.routes.Get("/generate_204", [this](const httplib::Request&, httplib::Response& res) {
      ++checks_;
      res.status = 204;
    });
    check_.start();
    target_.routes.Get(
        "/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello through the node", "text/plain"); });
    target_.start();
    serve_release_manifest(manifest_);
    manifest_.start();
    serve_link_directory(directory_);
    directory_.start();
    subscription_.routes.Get(
        "/sub", [this](const httplib::Request&, httplib::Response& res) { res.set_content(node_list(), "text/yaml"); });
    subscription_.start();

    tray_ = start_system_tray(desktop_);
  }

  // The subscription: a slow HTTP node listed first (a fresh core's first
  // choice), a fast SOCKS5 node and one where nothing listens.
  std::string node_list() const {
    std::string yaml = "proxies:\n";
    for (const auto& [name, type, port] : std::vector<std::tuple<std::string, std::string, int>>{
             {"slow-http", "http", slow_.port()}, {"fast-socks", "socks5", fast_.port()}, {"nowhere", "http", nowhere_}})
      yaml += "  - name: " + name + "\n    type: " + type + "\n    server: 127.0.0.1\n    port: " + std::to_string(port) + "\n";
    return yaml;
  }

  // The program under WebDriver (through the exit-status recorder), its outside
  // addresses pointed at this test's servers.
  std::unique_ptr<WebDriver> start() {
    fs::remove(exit_status_file());
    Env env = driven_env();
    env.insert({{"VEYRA_TEST_CONNECTIVITY_CHECK_ORIGIN", check_.url()},
                {"VEYRA_TEST_LINK_DIRECTORY_ORIGIN", directory_.url()},
                {"VEYRA_TEST_UPDATE_SERVER", manifest_.url()},
                {"http_proxy", ""},
                {"https_proxy", ""},
                {"HTTP_PROXY", ""},
                {"HTTPS_PROXY", ""},
                {"all_proxy", ""},
                {"ALL_PROXY", ""}});
    return std::make_unique<WebDriver>(desktop_, VEYRA_EXIT_STATUS_RECORDER, env);
  }

  Json saved_state() const { return Json::parse(read_text(app_data_ / "state.json"), nullptr, false); }
  Json saved_settings() const {
    const Json state = saved_state();
    return state.is_object() && state.contains("settings") ? state["settings"] : Json::object();
  }

  std::string proxy_setting(const std::string& schema, const std::string& key) const {
    const auto run = run_program({"gsettings", "get", schema, key}, env_);
    return run.status == 0 ? lines_of(run.out).at(0) : "gsettings failed";
  }

  // The desktop proxy points at 127.0.0.1 and `port` for every protocol.
  void expect_desktop_proxy_on(int port) const {
    EXPECT_EQ(proxy_mode(), "'manual'");
    for (const std::string protocol : {"http", "https", "socks"}) {
      EXPECT_EQ(proxy_setting("org.gnome.system.proxy." + protocol, "host"), "'127.0.0.1'") << protocol;
      EXPECT_EQ(proxy_setting("org.gnome.system.proxy." + protocol, "port"), std::to_string(port)) << protocol;
    }
  }

  // A real click on the shown button (or link) whose text is `label`; false
  // when there is none.
  static bool press(WebDriver& driver, const std::string& label) {
    const Json found = driver.execute(R"(
      document.querySelectorAll('[data-pressed-by-test]').forEach((e) => e.removeAttribute('data-pressed-by-test'));
      const hit = [...document.querySelectorAll('button, a')].find((e) =>
        e.textContent.trim() === arguments[0] && e.getClientRects().length > 0 && !e.disabled);
      if (!hit) return false;
      hit.setAttribute('data-pressed-by-test', '');
      return true;
    )",
                                      Json::array({label}));
    if (found != true) return false;
    driver.click("[data-pressed-by-test]");
    return true;
  }

  // Opens a page by its caption in the sidebar.
  static void open_page(WebDriver& driver, const std::string& caption) {
    ASSERT_TRUE(wait_until([&] { return driver.execute("return !!document.querySelector('nav')") == true; }));
    const Json found = driver.execute(R"(
      const hit = [...document.querySelectorAll('nav button')].find((e) => e.textContent.trim() === arguments[0]);
      if (hit) hit.setAttribute('data-pressed-by-test', '');
      return !!hit;
    )",
                                      Json::array({caption}));
    ASSERT_EQ(found, true) << "no sidebar button " << caption;
    driver.click("nav [data-pressed-by-test]");
    driver.execute("document.querySelector('nav [data-pressed-by-test]').removeAttribute('data-pressed-by-test')");
    ASSERT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"title\"]") == caption; }))
        << text_of(driver, "[data-test=\"title\"]");
  }

  // Types into the dialog's field under the caption `caption`, key by key.
  static void type_into(WebDriver& driver, const std::string& caption, const std::string& text) {
    const Json found = driver.execute(R"(
      const label = [...document.querySelectorAll('label')].find((e) => e.textContent.trim().startsWith(arguments[0]));
      const input = label && (label.querySelector('input') || document.getElementById(label.htmlFor));
      if (input) input.setAttribute('data-typed-by-test', arguments[0]);
      return !!input;
    )",
                                      Json::array({caption}));
    ASSERT_EQ(found, true) << "no field " << caption;
    const Json element = driver.command("POST", "/session/" + driver.session() + "/element",
                                        {{"using", "css selector"}, {"value", "[data-typed-by-test=\"" + caption + "\"]"}});
    const std::string id = element.begin().value().get<std::string>();
    driver.command("POST", "/session/" + driver.session() + "/element/" + id + "/value", {{"text", text}});
  }

  // The banner's text once it no longer shows the progress of a switch-on.
  static std::string banner(WebDriver& driver) {
    std::string text;
    wait_until(
        [&] {
          const Json shown = driver.execute(
              "const e = document.querySelector('[data-test=\"error\"]') || document.querySelector('[data-test=\"notice\"]');"
              "return e && !e.textContent.includes('正在更新订阅节点') ? e.textContent.trim() : null");
          text = shown.is_string() ? shown.get<std::string>() : "";
          return !text.empty();
        },
        90s);
    return text;
  }

  // Presses the header's main button once it reads `label`; answers the
  // banner that ends the sequence.
  std::string press_main_button(WebDriver& driver, const std::string& label, const std::string& banner_start) {
    EXPECT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"main-button\"]") == label; }))
        << text_of(driver, "[data-test=\"main-button\"]");
    driver.click("[data-test=\"main-button\"]");
    std::string text;
    wait_until([&] { return (text = banner(driver)).starts_with(banner_start) || text.starts_with("请先"); }, 90s);
    return text;
  }

  Json controller(WebDriver& driver, const std::string& path) {
    const Json settings = saved_settings();
    return driver.invoke("mihomo_request", {{"method", "GET"},
                                            {"path", path},
                                            {"body", nullptr},
                                            {"controllerPort", settings["controllerPort"]},
                                            {"secret", settings["controllerSecret"]}});
  }

  // Each row of the node table: its cells' texts, then whether it is the chosen one.
  static Json rows(WebDriver& driver) {
    return driver.execute(
        "return [...document.querySelectorAll('[data-test=\"node-row\"]')].map(r => ["
        "...[...r.querySelectorAll('td')].map(td => td.textContent.trim()), r.classList.contains('node-row-selected')])");
  }

  // The switch-on notice: the port part only when the ports moved.
  std::string switched_on_notice(int preferred_mixed, int preferred_controller, const std::string& chosen) const {
    const Json settings = saved_settings();
    const int mixed = settings["mixedPort"].get<int>();
    const bool moved = mixed != preferred_mixed || settings["controllerPort"].get<int>() != preferred_controller;
    return "系统代理已开启。" + (moved ? "已自动切换到可用端口 " + std::to_string(mixed) + "。" : std::string()) +
           "已加载 3 个节点，可用 2 个，当前节点：" + chosen + "。";
  }

  // Traffic through the mixed port, plain and tunnelled, leaves by `node`.
  void expect_traffic_through(const NodeProxy& node, int mixed) {
    const std::string plain = "127.0.0.1:" + std::to_string(target_.port());
    const std::string tunnelled = "127.0.0.1:" + std::to_string(tls_.port());
    const int tls_requests = tls_.requests();
    auto [status, body] = get_through_proxy(target_.url("/hello"), mixed);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "hello through the node");
    std::tie(status, body) = get_through_proxy("https://" + tunnelled + "/", mixed);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, R"({"version":"9.9.9"})");
    EXPECT_EQ(tls_.requests(), tls_requests + 1);
    const auto carried = node.targets();
    EXPECT_TRUE(contains(carried, plain)) << plain;
    EXPECT_TRUE(contains(carried, tunnelled)) << tunnelled;
  }

  // The proxy is off: no core, the desktop proxy none, the flag saved off.
  void expect_switched_off() {
    EXPECT_TRUE(wait_until([&] { return cores().empty(); }, 10s)) << "a core is still running";
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_EQ(saved_settings()["systemProxyEnabled"], false);
  }

  // Adds the test's subscription in the editor dialog and refreshes its node count.
  void add_subscription(WebDriver& driver) {
    open_page(driver, "订阅");
    ASSERT_TRUE(press(driver, "新增"));
    ASSERT_TRUE(wait_until([&] { return driver.execute("return document.body.innerText.includes('新增订阅')") == true; }))
        << "the dialog did not open";
    save_page_picture(driver, "main-road-subscription-dialog.png");
    type_into(driver, "名称", "本地订阅");
    type_into(driver, "订阅地址", subscription_.url("/sub"));
    ASSERT_TRUE(press(driver, "保存"));
    ASSERT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"notice\"]") == "订阅已保存。"; })) << banner(driver);
    ASSERT_TRUE(press(driver, "更新全部"));
    ASSERT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"notice\"]") == "订阅更新完成。"; }, 30s)) << banner(driver);
    // The table's 节点数 column shows the server's count.
    EXPECT_TRUE(wait_until([&] {
      return driver.execute(R"(
        const heads = [...document.querySelectorAll('thead th')].map((th) => th.textContent.trim());
        const rows = [...document.querySelectorAll('tbody tr')].map((r) => [...r.children].map((td) => td.textContent.trim()));
        return rows.length === 1 ? rows[0][heads.indexOf('节点数')] : null;
      )") == "3";
    })) << text_of(driver, "main");
    save_page_picture(driver, "main-road-subscriptions.png");
  }

  // The program's default ports and a few above them, where a fresh state
  // switches on: held while the test lives, so that no other test's core
  // takes them (another test that needs them waits).
  veyra::testing::ReservedPorts default_mixed_ports_ = veyra::testing::ReservedPorts::from(7890, 10);
  veyra::testing::ReservedPorts default_controller_ports_ = veyra::testing::ReservedPorts::from(9090, 10);
  Process tray_;
  TestServer check_;
  TestServer target_;
  TestServer manifest_;
  TestServer directory_;
  TestServer subscription_;
  veyra::testing::UntrustedTlsServer tls_;
  std::atomic<int> checks_ = 0;
  NodeProxy slow_{NodeProxy::Kind::http, 400ms};
  NodeProxy fast_{NodeProxy::Kind::socks5, 0ms};
  const int nowhere_ = veyra::testing::closed_port();
};

TEST_F(MainRoadWindowTest, TheWholeMainRoadWithTheRealCore) {
  VEYRA_REQUIRE_REAL_CORE(core);
  install_program(core);
  ASSERT_FALSE(fs::exists(app_data_));
  auto driver = start();

  // 1. The start page, and the fresh state on disk.
  ASSERT_TRUE(wait_until([&] { return driver->execute("return document.querySelectorAll('.metric-card').length") == 3; }));
  EXPECT_EQ(text_of(*driver, "[data-test=\"title\"]"), "开始");
  EXPECT_EQ(text_of(*driver, "[data-test=\"metric-proxy\"] p:last-child"), "系统代理已关闭");
  EXPECT_EQ(text_of(*driver, "[data-test=\"main-button\"]"), "开启");
  {
    const Json state = saved_state();
    ASSERT_TRUE(state.is_object()) << read_text(app_data_ / "state.json");
    EXPECT_EQ(state["subscriptions"], Json::array());
    const Json& settings = state["settings"];
    EXPECT_EQ(settings["systemProxyEnabled"], false);
    EXPECT_EQ(settings["mode"], "global");
    EXPECT_EQ(settings["mixedPort"], 7890);
    EXPECT_EQ(settings["controllerPort"], 9090);
    EXPECT_EQ(settings["activeSubscriptionId"], "");
    EXPECT_EQ(settings["selectedNodeName"], "");
    EXPECT_TRUE(std::regex_match(settings["controllerSecret"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << settings.dump();
  }
  save_page_picture(*driver, "main-road-start.png");

  // 2. A subscription added in the dialog counts the server's nodes.
  add_subscription(*driver);
  ASSERT_EQ(saved_state()["subscriptions"].size(), 1u) << saved_state().dump();
  EXPECT_EQ(saved_state()["subscriptions"][0]["name"], "本地订阅");
  EXPECT_EQ(saved_state()["subscriptions"][0]["nodeCount"], 3);
  EXPECT_EQ(saved_settings()["activeSubscriptionId"], saved_state()["subscriptions"][0]["id"]);

  // 3. Switching on: the core, the desktop proxy, the measured nodes, the
  //    fastest chosen, and traffic through it.
  const Json preferred = saved_settings();
  std::string notice = press_main_button(*driver, "开启", "系统代理已开启。");
  EXPECT_EQ(notice, switched_on_notice(preferred["mixedPort"], preferred["controllerPort"], "fast-socks"));
  EXPECT_EQ(cores().size(), 1u);
  int mixed = saved_settings()["mixedPort"].get<int>();
  expect_desktop_proxy_on(mixed);
  EXPECT_EQ(saved_settings()["systemProxyEnabled"], true);
  EXPECT_GT(checks_.load(), 0);
  const std::string check_authority = "127.0.0.1:" + std::to_string(check_.port());
  EXPECT_TRUE(contains(fast_.targets(), check_authority));
  EXPECT_TRUE(contains(slow_.targets(), check_authority));
  EXPECT_EQ(text_of(*driver, "[data-test=\"status-line\"]"), "当前订阅：本地订阅 · 当前节点：fast-socks");
  save_page_picture(*driver, "main-road-start-on.png");

  open_page(*driver, "节点");
  ASSERT_TRUE(wait_until([&] { return rows(*driver).size() == 3; }));
  Json table = rows(*driver);
  EXPECT_EQ(table[0][0], "fast-socks");
  EXPECT_EQ(table[0][4], "当前");
  EXPECT_EQ(table[0][5], true);
  EXPECT_EQ(table[1][0], "slow-http");
  EXPECT_TRUE(table[0][2].get<std::string>().ends_with(" ms")) << table.dump();
  EXPECT_TRUE(table[1][2].get<std::string>().ends_with(" ms")) << table.dump();
  EXPECT_LT(std::stoi(table[0][2].get<std::string>()), std::stoi(table[1][2].get<std::string>()));
  EXPECT_EQ(table[2], Json::array({"nowhere", "Http", "测试超时", "测试失败", "选择", false}));
  // The chosen node's name is drawn bold, over the name cell's medium weight.
  EXPECT_EQ(driver->execute("return getComputedStyle(document.querySelector('.node-row-selected td')).fontWeight"), "700");
  save_page_picture(*driver, "main-road-nodes.png");
  EXPECT_EQ(controller(*driver, "/proxies/VEYRA")["value"]["now"], "fast-socks");
  expect_traffic_through(fast_, mixed);

  // 4. Another node: the core's choice, remembered in the state file.
  driver->execute(R"(
    const row = [...document.querySelectorAll('[data-test="node-row"]')].find((r) => r.textContent.includes('slow-http'));
    row.querySelector('button').setAttribute('data-pressed-by-test', '');
  )");
  driver->click("[data-pressed-by-test]");
  ASSERT_TRUE(wait_until([&] { return saved_settings()["selectedNodeName"] == "slow-http"; }));
  EXPECT_EQ(controller(*driver, "/proxies/VEYRA")["value"]["now"], "slow-http");
  EXPECT_TRUE(wait_until([&] {
    const Json now = rows(*driver);
    return now.size() == 3 && now[1][0] == "slow-http" && now[1][5] == true;
  }));

  // 6. "关闭": the core gone, the desktop proxy off, the flag saved off.
  notice = press_main_button(*driver, "关闭", "系统代理已关闭");
  EXPECT_EQ(notice, "系统代理已关闭，mihomo 内核已停止。");
  expect_switched_off();
  EXPECT_EQ(saved_settings()["selectedNodeName"], "slow-http");

  // 5. With the preferred mixed port taken, switching on moves to a free one;
  //    the remembered node is chosen again.
  {
    const int taken = saved_settings()["mixedPort"].get<int>();
    HeldPort held(taken);
    ASSERT_TRUE(held.held()) << "could not take port " << taken;
    const Json before = saved_settings();
    notice = press_main_button(*driver, "开启", "系统代理已开启。");
    mixed = saved_settings()["mixedPort"].get<int>();
    EXPECT_NE(mixed, taken);
    EXPECT_EQ(notice, switched_on_notice(before["mixedPort"], before["controllerPort"], "slow-http"));
    EXPECT_NE(notice.find("已自动切换到可用端口 " + std::to_string(mixed) + "。"), std::string::npos) << notice;
  }
  EXPECT_EQ(controller(*driver, "/proxies/VEYRA")["value"]["now"], "slow-http");
  expect_desktop_proxy_on(mixed);
  open_page(*driver, "开始");
  EXPECT_EQ(text_of(*driver, "[data-test=\"metric-port\"] p:last-child"), std::to_string(mixed));
  expect_traffic_through(slow_, mixed);
  notice = press_main_button(*driver, "关闭", "系统代理已关闭");
  expect_switched_off();

  // 7. Killed while on: the core goes with the program, and the next start
  //    finds the flag on, switches the proxy off and saves the flag off.
  notice = press_main_button(*driver, "开启", "系统代理已开启。");
  ASSERT_TRUE(notice.starts_with("系统代理已开启。")) << notice;
  ASSERT_EQ(cores().size(), 1u);
  const pid_t killed_core = cores().at(0);
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);
  kill(program, SIGKILL);
  ASSERT_EQ(recorded_exit(10s), "signal 9");
  // Looked at while WebKitWebDriver, which would take its process group with
  // it when it goes, still runs.
  EXPECT_TRUE(wait_until([&] { return !process_alive(killed_core); }, 10s)) << "the core outlived the killed program";
  if (process_alive(killed_core)) kill(killed_core, SIGKILL);
  EXPECT_EQ(proxy_mode(), "'manual'") << "nobody switched the proxy off yet";
  EXPECT_EQ(saved_settings()["systemProxyEnabled"], true);
  driver.reset();

  driver = start();
  ASSERT_TRUE(wait_until([&] { return proxy_mode() == "'none'" && saved_settings()["systemProxyEnabled"] == false; }, 30s))
      << proxy_mode() << " " << saved_settings().dump();
  EXPECT_EQ(text_of(*driver, "[data-test=\"main-button\"]"), "开启");
  EXPECT_TRUE(cores().empty());

  // 8. The about page and the addresses page.
  open_page(*driver, "关于");
  ASSERT_TRUE(wait_until([&] { return text_of(*driver, "[data-test=\"update-message\"]") == "发现新版本 0.2.0。"; }, 30s))
      << text_of(*driver, "[data-test=\"update-message\"]");
  EXPECT_EQ(text_of(*driver, "[data-test=\"app-version\"]"), PACKAGE_VERSION);
  EXPECT_EQ(text_of(*driver, "[data-test=\"core-version\"]"), core_version_line(core));
  EXPECT_EQ(text_of(*driver, "[data-test=\"available-version\"]"), "0.2.0");
  save_page_picture(*driver, "main-road-about.png");
  open_page(*driver, "地址");
  ASSERT_TRUE(
      wait_until([&] { return driver->execute("return document.querySelectorAll('.address-platform-row').length") == 2; }, 30s))
      << text_of(*driver, "main");
  const std::string addresses = text_of(*driver, "main");
  EXPECT_NE(addresses.find("Alpha 云"), std::string::npos) << addresses;
  EXPECT_NE(addresses.find("Beta"), std::string::npos) << addresses;
  save_page_picture(*driver, "main-road-addresses.png");

  // 9. "退出" from the tray, with the proxy on: status 0, the proxy off, no core.
  notice = press_main_button(*driver, "开启", "系统代理已开启。");
  ASSERT_TRUE(notice.starts_with("系统代理已开启。")) << notice;
  EXPECT_EQ(proxy_mode(), "'manual'");
  const std::string icon = wait_for_tray_icon(desktop_);
  ASSERT_FALSE(icon.empty()) << "the tray shows no icon";
  driver->execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
  desktop_.screenshot(fs::path(VEYRA_TEST_ARTIFACTS_DIR) / "main-road-desktop.png");
  click(desktop_, icon, 3);
  std::optional<std::string> menu;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& window : xdotool(desktop_, {"search", "--onlyvisible", "--classname", "."}))
          if (window_type(desktop_, window) == "_NET_WM_WINDOW_TYPE_POPUP_MENU") menu = window;
        return menu.has_value();
      },
      10s));
  choose_menu_item(desktop_, *menu, 1, 2);
  EXPECT_EQ(recorded_exit(), "exit 0");
  EXPECT_EQ(proxy_mode(), "'none'");
  EXPECT_EQ(saved_settings()["systemProxyEnabled"], false);
  EXPECT_TRUE(wait_until([&] { return cores().empty(); }, 10s)) << "a core is still running";
}

}  // namespace
}  // namespace veyra::window_testing
