// The main road in the real window with the real mihomo core: a local
// subscription of nodes that are the test's own proxies, the switch-on that
// lists them with delays measured through them, the node choice that the core
// takes and the state file keeps, and traffic through the mixed port that
// leaves by the chosen node. The connectivity check is a server of the test,
// named to the test build's page through its environment.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "child_process.hpp"
#include "harness.hpp"
#include "node_proxy.hpp"
#include "proxy_client.hpp"
#include "real_core.hpp"
#include "system_tray.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;
using veyra::testing::NodeProxy;
using veyra::testing::TestServer;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NodesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    check_.routes.Get("/generate_204", [this](const httplib::Request&, httplib::Response& res) {
      ++checks_;
      std::this_thread::sleep_for(std::chrono::milliseconds(check_pause_ms_.load()));
      res.status = 204;
    });
    check_.start();
    target_.routes.Get(
        "/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello through the node", "text/plain"); });
    target_.start();
  }

  void TearDown() override {
    // The real core outlives the program that started it.
    for (const pid_t pid : processes_with_argument((app_data() / "mihomo" / "config.yaml").string())) kill(pid, SIGKILL);
  }

  fs::path app_data() const { return desktop_.home() / ".local/share/com.veyra.desktop"; }

  // The test build beside the real core, where the program looks for it.
  std::string install_program(const fs::path& core) {
    const fs::path folder = desktop_.home() / "program";
    fs::create_directories(folder);
    fs::copy_file(VEYRA_AUTOMATION_PROGRAM, folder / "veyra-automation");
    fs::copy_file(core, folder / "mihomo");
    fs::permissions(folder / "mihomo", fs::perms::owner_exec, fs::perm_options::add);
    return (folder / "veyra-automation").string();
  }

  // The saved state the program starts with: one enabled, active subscription.
  void seed_state(const std::string& url, const std::string& chosen_node = "") {
    // Ports reserved for this test, so that no other test's core takes them.
    write_seeded_state(app_data(), {.subscription_url = url,
                                    .mixed_port = veyra::testing::closed_port(),
                                    .controller_port = veyra::testing::closed_port(),
                                    .selected_node = chosen_node,
                                    .controller_secret = "nodes-window-test"});
  }

  Json saved_settings() const {
    const auto state = Json::parse(read_text(app_data() / "state.json"), nullptr, false);
    return state.is_object() && state.contains("settings") ? state["settings"] : Json::object();
  }

  // "127.0.0.1:<port>" of the check server, as the nodes are asked for it.
  std::string check_authority() const { return "127.0.0.1:" + std::to_string(check_.port()); }

  std::unique_ptr<WebDriver> start(const std::string& program) {
    return std::make_unique<WebDriver>(desktop_, program,
                                       Env{{"GSETTINGS_BACKEND", "keyfile"},
                                           {"VEYRA_TEST_CONNECTIVITY_CHECK_ORIGIN", "http://" + check_authority()},
                                           {"http_proxy", ""},
                                           {"https_proxy", ""},
                                           {"HTTP_PROXY", ""},
                                           {"HTTPS_PROXY", ""},
                                           {"all_proxy", ""},
                                           {"ALL_PROXY", ""}});
  }

  // Presses "开启" once the start-up has read the state; answers the banner
  // that ends the switch-on.
  std::string switch_on(WebDriver& driver) {
    EXPECT_TRUE(wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; }));
    driver.click("[data-test=\"main-button\"]");
    std::string banner;
    wait_until(
        [&] {
          const Json text = driver.execute(
              "const e = document.querySelector('[data-test=\"error\"]') || document.querySelector('[data-test=\"notice\"]');"
              "return e && !e.textContent.includes('正在更新订阅节点') ? e.textContent.trim() : null");
          if (text.is_string()) banner = text.get<std::string>();
          return !banner.empty();
        },
        90s);
    return banner;
  }

  Json controller(WebDriver& driver, const std::string& method, const std::string& path) {
    const Json settings = saved_settings();
    return driver.invoke("mihomo_request", {{"method", method},
                                            {"path", path},
                                            {"body", nullptr},
                                            {"controllerPort", settings["controllerPort"]},
                                            {"secret", settings["controllerSecret"]}});
  }

  // Each row of the node table: name, type, delay text, status text, button.
  Json rows(WebDriver& driver) {
    return driver.execute(
        "return [...document.querySelectorAll('[data-test=\"node-row\"]')].map(r => ["
        "...[...r.querySelectorAll('td')].map(td => td.textContent.trim()), r.classList.contains('node-row-selected')])");
  }

  Desktop desktop_;
  TestServer check_;
  TestServer target_;
  std::atomic<int> checks_ = 0;
  std::atomic<int> check_pause_ms_ = 0;
};

std::string node_list_yaml(const std::vector<std::tuple<std::string, std::string, int>>& nodes) {
  std::string yaml = "proxies:\n";
  for (const auto& [name, type, port] : nodes)
    yaml += "  - name: " + name + "\n    type: " + type + "\n    server: 127.0.0.1\n    port: " + std::to_string(port) + "\n";
  return yaml;
}

// A subscription of three quick http nodes, "node-1" to "node-3", served
// for as long as it lives.
struct ThreeNodeSubscription {
  NodeProxy first{NodeProxy::Kind::http, 0ms};
  NodeProxy second{NodeProxy::Kind::http, 0ms};
  NodeProxy third{NodeProxy::Kind::http, 0ms};
  TestServer subscription;
  const std::string list =
      node_list_yaml({{"node-1", "http", first.port()}, {"node-2", "http", second.port()}, {"node-3", "http", third.port()}});

  ThreeNodeSubscription() {
    subscription.routes.Get("/sub",
                            [this](const httplib::Request&, httplib::Response& res) { res.set_content(list, "text/yaml"); });
    subscription.start();
  }
};

TEST_F(NodesWindowTest, SwitchOnListsMeasuresAndChoosesNodesOfTheRealCore) {
  VEYRA_REQUIRE_REAL_CORE(core);
  // The first member, which a fresh core chooses, is the slow one.
  NodeProxy slow(NodeProxy::Kind::http, 400ms);
  NodeProxy fast(NodeProxy::Kind::socks5, 0ms);
  const int nowhere = veyra::testing::closed_port();
  TestServer subscription;
  const std::string list =
      node_list_yaml({{"slow-http", "http", slow.port()}, {"fast-socks", "socks5", fast.port()}, {"nowhere", "http", nowhere}});
  subscription.routes.Get("/sub", [&](const httplib::Request&, httplib::Response& res) { res.set_content(list, "text/yaml"); });
  subscription.start();
  seed_state(subscription.url("/sub"));
  auto driver = start(install_program(core));

  const std::string banner = switch_on(*driver);
  ASSERT_TRUE(banner.starts_with("系统代理已开启。")) << banner;
  EXPECT_TRUE(banner.ends_with("已加载 3 个节点，可用 2 个，当前节点：fast-socks。")) << banner;

  // The delays were measured through the nodes against the check server.
  EXPECT_GT(checks_.load(), 0);
  for (const auto* node : {&slow, &fast}) {
    const auto targets = node->targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), check_authority()), targets.end());
  }

  driver->click("[data-page=\"nodes\"]");
  ASSERT_TRUE(wait_until([&] { return rows(*driver).size() == 3; }));
  const Json table = rows(*driver);
  EXPECT_EQ(table[0][0], "fast-socks");
  EXPECT_EQ(table[0][1], "Socks5");
  EXPECT_TRUE(table[0][2].get<std::string>().ends_with(" ms")) << table.dump();
  EXPECT_EQ(table[0][3], "可用");
  EXPECT_EQ(table[0][4], "当前");
  EXPECT_EQ(table[0][5], true);
  EXPECT_EQ(table[1][0], "slow-http");
  EXPECT_EQ(table[1][1], "Http");
  EXPECT_TRUE(table[1][2].get<std::string>().ends_with(" ms")) << table.dump();
  const int fast_ms = std::stoi(table[0][2].get<std::string>());
  const int slow_ms = std::stoi(table[1][2].get<std::string>());
  EXPECT_GE(slow_ms, 400);
  EXPECT_LT(fast_ms, slow_ms);
  EXPECT_EQ(table[2], Json::array({"nowhere", "Http", "测试超时", "测试失败", "选择", false}));

  Json group = controller(*driver, "GET", "/proxies/VEYRA");
  ASSERT_EQ(group["ok"], true) << group.dump();
  EXPECT_EQ(group["value"]["now"], "fast-socks");
  EXPECT_EQ(saved_settings()["selectedNodeName"], "fast-socks");
  EXPECT_EQ(saved_settings()["systemProxyEnabled"], true);

  // Traffic through the mixed port leaves by the chosen node.
  const int mixed = saved_settings()["mixedPort"].get<int>();
  const std::string target = "127.0.0.1:" + std::to_string(target_.port());
  auto [status, body] = get_through_proxy(target_.url("/hello"), mixed);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "hello through the node");
  auto carried = fast.targets();
  EXPECT_NE(std::find(carried.begin(), carried.end(), target), carried.end());

  // Choosing another node: the core takes it, the state file keeps it, and
  // the traffic follows.
  driver->execute("document.querySelectorAll('[data-test=\"node-row\"]')[1].querySelector('button').click()");
  ASSERT_TRUE(wait_until([&] { return saved_settings()["selectedNodeName"] == "slow-http"; }));
  group = controller(*driver, "GET", "/proxies/VEYRA");
  EXPECT_EQ(group["value"]["now"], "slow-http");
  EXPECT_TRUE(wait_until([&] { return rows(*driver)[1][5] == true; }));
  std::tie(status, body) = get_through_proxy(target_.url("/hello"), mixed);
  EXPECT_EQ(status, 200);
  carried = slow.targets();
  EXPECT_NE(std::find(carried.begin(), carried.end(), target), carried.end());
}

TEST_F(NodesWindowTest, AProgramKilledDuringTheSwitchOnKeepsTheSavedNode) {
  VEYRA_REQUIRE_REAL_CORE(core);
  ThreeNodeSubscription nodes;
  seed_state(nodes.subscription.url("/sub"), "node-3");
  // A slow check keeps the delay test, and so the switch-on, going for a while.
  check_pause_ms_ = 3000;
  auto driver = start(install_program(core));
  ASSERT_TRUE(wait_until([&] { return driver->execute("return document.querySelectorAll('.metric-card').length") == 3; }));
  driver->click("[data-test=\"main-button\"]");

  // The list is read and saved while the fresh core still names its first node.
  const auto node_count = [&] {
    const auto state = Json::parse(read_text(app_data() / "state.json"), nullptr, false);
    return state.is_object() ? state["subscriptions"][0].value("nodeCount", -1) : -1;
  };
  ASSERT_TRUE(wait_until([&] { return node_count() == 3; }, 60s)) << read_text(app_data() / "state.json");
  EXPECT_EQ(controller(*driver, "GET", "/proxies/VEYRA")["value"]["now"], "node-1");
  EXPECT_EQ(driver->execute("return document.querySelector('[data-test=\"status-line\"]').textContent.trim()"),
            "当前订阅：本地订阅 · 当前节点：node-3");
  EXPECT_EQ(saved_settings()["selectedNodeName"], "node-3");

  const auto program = processes_with_argument((desktop_.home() / "program" / "veyra-automation").string());
  ASSERT_EQ(program.size(), 1u);
  kill(program[0], SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !process_alive(program[0]); }, 10s));
  EXPECT_EQ(saved_settings()["selectedNodeName"], "node-3") << read_text(app_data() / "state.json");
}

// Two "选择" clicks in the same instant, round after round: the core, the
// page and the state file all end on the later one.
TEST_F(NodesWindowTest, TwoChoicesInTheSameInstantEndOnTheLaterOneEverywhere) {
  VEYRA_REQUIRE_REAL_CORE(core);
  ThreeNodeSubscription nodes;
  seed_state(nodes.subscription.url("/sub"), "node-1");
  auto driver = start(install_program(core));
  const std::string banner = switch_on(*driver);
  ASSERT_TRUE(banner.starts_with("系统代理已开启。")) << banner;
  driver->click("[data-page=\"nodes\"]");
  ASSERT_TRUE(wait_until([&] { return rows(*driver).size() == 3; }));

  const std::vector<std::string> names = {"node-1", "node-2", "node-3"};
  std::string current = "node-1";
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> others;
    for (const auto& name : names)
      if (name != current) others.push_back(name);
    if (round % 2 == 1) std::swap(others[0], others[1]);
    driver->execute(
        "const buttonOf = (name) => [...document.querySelectorAll('[data-test=\"node-row\"]')]"
        ".find((row) => row.querySelector('td').textContent.trim() === name).querySelector('button');"
        "const earlier = buttonOf(arguments[0]), later = buttonOf(arguments[1]); earlier.click(); later.click();",
        Json::array({others[0], others[1]}));
    const std::string later = others[1];
    ASSERT_TRUE(wait_until(
        [&] {
          return saved_settings()["selectedNodeName"] == later &&
                 driver->execute("return document.querySelector('.node-row-selected td').textContent.trim()") == later;
        },
        10s))
        << "round " << round << ": " << saved_settings().dump();
    // Both answers are in once the page shows the later one; the core holds it.
    EXPECT_EQ(controller(*driver, "GET", "/proxies/VEYRA")["value"]["now"], later) << "round " << round;
    EXPECT_EQ(saved_settings()["selectedNodeName"], later) << "round " << round;
    current = later;
  }
}

TEST_F(NodesWindowTest, AnUnreachableSubscriptionGivesNoNodes) {
  VEYRA_REQUIRE_REAL_CORE(core);
  seed_state("http://127.0.0.1:" + std::to_string(veyra::testing::closed_port()) + "/sub");
  auto driver = start(install_program(core));

  const std::string banner = switch_on(*driver);
  ASSERT_TRUE(banner.starts_with("系统代理已开启。")) << banner;
  EXPECT_TRUE(banner.ends_with("暂未获取到节点，请检查订阅或稍后重试。")) << banner;

  driver->click("[data-page=\"nodes\"]");
  ASSERT_TRUE(
      wait_until([&] { return driver->execute("return !!document.querySelector('[data-test=\"nodes-guide\"]')") == true; }));
  EXPECT_EQ(rows(*driver).size(), 0u);
  EXPECT_EQ(driver->execute("return document.querySelector('[data-test=\"nodes-guide\"] p').textContent.trim()"), "暂未获取到节点");
  // The core shows its placeholder for the empty provider; the page lists it as no node.
  const Json group = controller(*driver, "GET", "/proxies/VEYRA");
  EXPECT_EQ(group["value"]["all"], Json::array({"COMPATIBLE"}));
  EXPECT_EQ(Json::parse(read_text(app_data() / "state.json"))["subscriptions"][0]["nodeCount"], 0);
}

TEST_F(NodesWindowTest, ASubscriptionThatAnswers404KeepsTheSavedNodeAndNeverTheCoresPlaceholder) {
  VEYRA_REQUIRE_REAL_CORE(core);
  TestServer subscription;
  subscription.routes.Get("/sub", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  subscription.start();
  seed_state(subscription.url("/sub"), "🇭🇰 香港 01");
  auto driver = start(install_program(core));

  const std::string banner = switch_on(*driver);
  ASSERT_TRUE(banner.starts_with("系统代理已开启。")) << banner;
  EXPECT_TRUE(banner.ends_with("暂未获取到节点，请检查订阅或稍后重试。")) << banner;

  // The core names its placeholder as the group's member ...
  const Json group = controller(*driver, "GET", "/proxies/VEYRA");
  ASSERT_EQ(group["ok"], true) << group.dump();
  EXPECT_EQ(group["value"]["now"], "COMPATIBLE");
  // ... and the header, the state and the state file keep the user's choice.
  EXPECT_EQ(driver->execute("return document.querySelector('[data-test=\"status-line\"]').textContent.trim()"),
            "当前订阅：本地订阅 · 当前节点：🇭🇰 香港 01");
  EXPECT_EQ(saved_settings()["selectedNodeName"], "🇭🇰 香港 01");
  EXPECT_EQ(Json::parse(read_text(app_data() / "state.json"))["subscriptions"][0]["nodeCount"], 0);

  // A refresh by hand reads the placeholder again and keeps the choice all the same.
  driver->click("[data-page=\"nodes\"]");
  driver->click("[data-test=\"update-nodes\"]");
  ASSERT_TRUE(wait_until([&] {
    return driver->execute("const e = document.querySelector('[data-test=\"notice\"]'); return e && e.textContent.trim()") ==
           "暂未获取到节点，请检查订阅或稍后重试。";
  }));
  EXPECT_EQ(saved_settings()["selectedNodeName"], "🇭🇰 香港 01");
  EXPECT_EQ(driver->execute("return document.querySelector('[data-test=\"status-line\"]').textContent.trim()"),
            "当前订阅：本地订阅 · 当前节点：🇭🇰 香港 01");
}

TEST_F(NodesWindowTest, LongNamesThatDifferOnlyAtTheirEndsAreShownWholeAtTheMinimumWindowSize) {
  VEYRA_REQUIRE_REAL_CORE(core);
  // Sixty characters each, as subscriptions name their nodes.
  const std::string base = "🇭🇰 香港 IEPL 专线 | 倍率 1.0 | Netflix Disney+ ChatGPT 解锁 高速 ";
  const std::vector<std::string> names = {base + "12", base + "10", base + "Ab"};
  const int nowhere = veyra::testing::closed_port();
  std::string yaml = "proxies:\n";
  for (const auto& name : names)
    yaml += "  - name: \"" + name + "\"\n    type: http\n    server: 127.0.0.1\n    port: " + std::to_string(nowhere) + "\n";
  TestServer subscription;
  subscription.routes.Get("/sub", [&](const httplib::Request&, httplib::Response& res) { res.set_content(yaml, "text/yaml"); });
  subscription.start();
  seed_state(subscription.url("/sub"));
  auto driver = start(install_program(core));
  const std::string banner = switch_on(*driver);
  ASSERT_TRUE(banner.starts_with("系统代理已开启。已加载 3 个节点")) << banner;

  const auto window = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(wait_until(
      [&] {
        xdotool(desktop_, {"windowsize", std::to_string(window->id), "1040", "680"});
        return driver->execute("return [innerWidth, innerHeight]") == Json::array({1040, 680});
      },
      10s));
  driver->click("[data-page=\"nodes\"]");
  ASSERT_TRUE(wait_until([&] { return rows(*driver).size() == 3; }));
  // Drawn: the rows in view are laid out by the next frame.
  driver->execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))");

  // Each name cell holds its whole name, and the text lies inside the cell:
  // nothing of it is clipped or replaced by an ellipsis.
  const Json cells = driver->execute(R"(
    return [...document.querySelectorAll('[data-test="node-row"] td:first-child')].map((td) => {
      const range = document.createRange();
      range.selectNodeContents(td);
      const text = range.getBoundingClientRect(), cell = td.getBoundingClientRect();
      return { name: td.innerText, title: td.title, fits: td.scrollWidth <= td.clientWidth,
               inside: text.left >= cell.left && text.right <= cell.right + 0.5 && text.bottom <= cell.bottom + 0.5,
               lines: Math.round(text.height / parseFloat(getComputedStyle(td).lineHeight)) };
    });
  )");
  ASSERT_EQ(cells.size(), 3u) << cells.dump();
  std::vector<std::string> shown;
  for (const auto& cell : cells) {
    shown.push_back(cell["name"]);
    EXPECT_EQ(cell["title"], cell["name"]);
    EXPECT_EQ(cell["fits"], true) << cell.dump();
    EXPECT_EQ(cell["inside"], true) << cell.dump();
    EXPECT_GE(cell["lines"].get<int>(), 2) << "a sixty-character name needs more than one line at 1040 px: " << cell.dump();
  }
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  save_page_picture(*driver, "nodes-long-names-1040.png");
}

}  // namespace
}  // namespace veyra::window_testing
