// The page's layout in the real window at the smallest size it allows and at
// a full-HD size, with the long names, remarks and prices that real
// subscriptions and directories give: the header's button keeps its label on
// one line and the status line keeps the node name's end, the nodes page fits
// the window with a banner shown, and every text that is cut says so and has
// its title.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>

#include "child_process.hpp"
#include "harness.hpp"
#include "real_core.hpp"
#include "system_tray.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

// Names as long and alike as subscriptions give them, told apart at their ends.
const std::string NODE_BASE = "🇭🇰 香港 IEPL 专线 | 倍率 1.0 | Netflix Disney+ ChatGPT 解锁 高速 ";
const std::string SUBSCRIPTION_NAME = "Nexitally Premium Global Acceleration Subscription 机场订阅 高级套餐";
const std::string REMARK = "每月 15 日重置流量，香港、日本、新加坡、美国节点，请勿分享此订阅地址给他人使用";
constexpr int NODE_COUNT = 305;

// Every element whose text is cut (wider than its box, with an ellipsis, or
// shortened to end in "…") and the title it or a box around it has.
constexpr const char* CUT_TEXTS = R"(
  return [...document.querySelectorAll('main *, header *')].filter((e) => {
    if (e.children.length > 0 && getComputedStyle(e).textOverflow !== 'ellipsis') return false;
    const cut = getComputedStyle(e).textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth;
    return cut || (e.children.length === 0 && e.textContent.trim().endsWith('…'));
  }).map((e) => ({ text: e.textContent.trim(), title: e.closest('[title]')?.title ?? '' }));
)";

class PageLayoutWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const pid_t pid : processes_with_argument((app_data() / "mihomo" / "config.yaml").string())) kill(pid, SIGKILL);
  }

  fs::path app_data() const { return desktop_.home() / ".local/share/com.veyra.desktop"; }

  // The seeded subscription with a long name and remark, and a second one.
  void seed_state(const std::string& url) {
    write_seeded_state(app_data(), {.subscription_url = url,
                                    .subscription_name = SUBSCRIPTION_NAME,
                                    .mixed_port = veyra::testing::closed_port(),
                                    .controller_port = veyra::testing::closed_port(),
                                    // Remembered, so chosen again although no node answers.
                                    .selected_node = NODE_BASE + "1000",
                                    .controller_secret = "page-layout-test"});
    std::ifstream in(app_data() / "state.json");
    Json state = Json::parse(in);
    state["subscriptions"][0]["remark"] = REMARK;
    Json second = state["subscriptions"][0];
    second["id"] = "sub-second";
    second["name"] = "Supercalifragilisticexpialidocious-Networks-Unlimited";
    second["remark"] = "";
    second["enabled"] = false;
    state["subscriptions"].push_back(second);
    std::ofstream(app_data() / "state.json") << state.dump(2);
  }

  void resize(WebDriver& driver, unsigned long window, int width, int height) {
    ASSERT_TRUE(wait_until(
        [&] {
          xdotool(desktop_, {"windowsize", std::to_string(window), std::to_string(width), std::to_string(height)});
          return driver.execute("return [innerWidth, innerHeight]") == Json::array({width, height});
        },
        10s));
    frames(driver);
  }

  static void frames(WebDriver& driver) {
    driver.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))");
  }

  static void expect_cut_texts_have_titles(WebDriver& driver, const std::string& where) {
    for (const Json& cut : driver.execute(CUT_TEXTS)) {
      std::string text = cut["text"];
      if (text.ends_with("…")) text.resize(text.size() - std::string("…").size());
      EXPECT_NE(cut["title"].get<std::string>().find(text), std::string::npos) << where << ": " << cut.dump();
    }
  }

  Desktop desktop_;
};

TEST_F(PageLayoutWindowTest, LongNamesRemarksAndPricesKeepTheirRoomAtTheSmallestAndAFullHdWindow) {
  VEYRA_REQUIRE_REAL_CORE(core);
  const int nowhere = veyra::testing::closed_port();
  std::string yaml = "proxies:\n";
  for (int i = 0; i < NODE_COUNT; ++i)
    yaml += "  - name: \"" + NODE_BASE + std::to_string(1000 + i) +
            "\"\n    type: http\n    server: 127.0.0.1\n    port: " + std::to_string(nowhere) + "\n";
  veyra::testing::TestServer subscription;
  subscription.routes.Get("/sub", [&](const httplib::Request&, httplib::Response& res) { res.set_content(yaml, "text/yaml"); });
  subscription.start();
  const Json items = Json::array({
      {{"title", "Wide Price"},
       {"summary", "Stable"},
       {"price", "1234567.5"},
       {"txt", "100000"},
       {"permalink", "https://wide.example/"}},
      {{"title", "Short"}, {"summary", "Fast"}, {"price", "9.9"}, {"txt", "50"}, {"permalink", "https://short.example/"}},
  });
  veyra::testing::TestServer directory;
  directory.routes.Get("/wp-json/link/v1/jumps", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_content(Json{{"items", items}}.dump(), "application/json");
  });
  directory.start();
  seed_state(subscription.url("/sub"));

  WebDriver driver(desktop_, install_beside_core(desktop_.home(), VEYRA_AUTOMATION_PROGRAM, core).string(),
                   {{"GSETTINGS_BACKEND", "keyfile"},
                    {"VEYRA_TEST_LINK_DIRECTORY_ORIGIN", directory.url()},
                    {"http_proxy", ""},
                    {"https_proxy", ""},
                    {"HTTP_PROXY", ""},
                    {"HTTPS_PROXY", ""}});
  const auto window = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; }));
  driver.click("[data-test=\"main-button\"]");
  ASSERT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"notice\"]").starts_with("系统代理已开启"); }, 120s))
      << text_of(driver, "main");
  std::ifstream saved(app_data() / "state.json");
  const std::string chosen = Json::parse(saved)["settings"]["selectedNodeName"];
  ASSERT_NE(chosen.find(NODE_BASE), std::string::npos) << chosen;

  for (const auto& [width, height] : {std::pair{1040, 680}, std::pair{1920, 1080}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    resize(driver, window->id, width, height);

    // The header: the button's label on one line; the status line cut where
    // it must, ending with the node name's end, with the whole line as title.
    const Json header = driver.execute(R"(
      const button = document.querySelector('[data-test="main-button"]');
      const line = document.querySelector('[data-test="status-line"]');
      const tail = line.lastElementChild ?? line;
      const end = tail.getBoundingClientRect(), box = line.getBoundingClientRect();
      return { buttonHeight: button.getBoundingClientRect().height, labelLines: button.querySelector('span').getClientRects().length,
               title: line.title, text: line.textContent, end: tail.textContent.trim(),
               endShown: end.width > 0 && end.right <= box.right + 0.5 && end.right <= button.getBoundingClientRect().left };
    )");
    EXPECT_LE(header["buttonHeight"].get<double>(), 40) << size << ": " << header.dump();
    EXPECT_EQ(header["labelLines"], 1) << size;
    EXPECT_EQ(header["title"], header["text"]) << size;
    EXPECT_TRUE(header["title"].get<std::string>().starts_with("当前订阅：" + SUBSCRIPTION_NAME + " · 当前节点：")) << size;
    EXPECT_TRUE(chosen.ends_with(header["end"].get<std::string>())) << size << ": " << header.dump();
    EXPECT_EQ(header["endShown"], true) << size << ": " << header.dump();

    // The nodes page with the banner shown: the table's frame ends inside the
    // window, it alone scrolls, and its last row and "继续显示" come into view.
    driver.click("[data-page=\"nodes\"]");
    ASSERT_TRUE(
        wait_until([&] { return driver.execute("return document.querySelectorAll('[data-test=\"node-row\"]').length > 0"); }));
    frames(driver);
    const Json nodes = driver.execute(R"(
      const frame = document.querySelector('.address-list-wrap'), main = document.querySelector('main');
      frame.scrollTop = frame.scrollHeight;
      return { bottom: frame.getBoundingClientRect().bottom, mainScrolls: main.scrollHeight > main.clientHeight,
               banner: !!document.querySelector('[data-test="notice"]') };
    )");
    frames(driver);
    const Json end = driver.execute(R"(
      const frame = document.querySelector('.address-list-wrap').getBoundingClientRect();
      const inView = (e) => { const r = e.getBoundingClientRect(); return r.top >= frame.top - 0.5 && r.bottom <= frame.bottom + 0.5; };
      const rows = [...document.querySelectorAll('[data-test="node-row"]')];
      const more = document.querySelector('[data-test="more-nodes"]');
      return { more: more ? [more.textContent.trim(), inView(more)] : null,
               last: rows.at(-1).querySelector('td').textContent, lastInView: inView(rows.at(-1)) };
    )");
    EXPECT_EQ(nodes["banner"], true) << size;
    EXPECT_LE(nodes["bottom"].get<double>(), height) << size << ": " << nodes.dump();
    EXPECT_EQ(nodes["mainScrolls"], false) << size;
    EXPECT_EQ(end["more"], Json::array({"继续显示 5 个节点", true})) << size << ": " << end.dump();
    EXPECT_EQ(end["lastInView"], true) << size << ": " << end.dump();
    expect_cut_texts_have_titles(driver, size + " nodes");
    save_page_picture(driver, "layout-nodes-" + size + ".png");

    // The subscriptions table: the names (their cell's width) have room to
    // wrap between words; the remark is cut with its title.
    driver.click("[data-page=\"subscriptions\"]");
    ASSERT_TRUE(wait_until(
        [&] { return driver.execute("return document.querySelectorAll('[data-test=\"subscription-row\"]').length") == 2; }));
    frames(driver);
    const Json table = driver.execute(R"(
      const name = document.querySelector('[data-test="subscription-name"]'), remark = document.querySelector('[data-test="subscription-remark"]');
      return { nameWidth: name.closest('td').getBoundingClientRect().width, remarkTitle: remark.title,
               remarkCut: remark.scrollWidth > remark.clientWidth, wraps: Math.round(name.getBoundingClientRect().height / 20) };
    )");
    EXPECT_GE(table["nameWidth"].get<double>(), 180) << size << ": " << table.dump();
    EXPECT_EQ(table["remarkTitle"], REMARK) << size;
    expect_cut_texts_have_titles(driver, size + " subscriptions");
    if (width == 1040) {
      EXPECT_EQ(table["remarkCut"], true) << table.dump();
      // Nine words in about 190 px: no more lines than words.
      EXPECT_LE(table["wraps"].get<int>(), 5) << table.dump();
    }
    save_page_picture(driver, "layout-subscriptions-" + size + ".png");

    // The directory: one long price widens no column; the names keep the room
    // the other columns leave; a cut price has its title.
    driver.click("[data-page=\"addresses\"]");
    ASSERT_TRUE(
        wait_until([&] { return driver.execute("return document.querySelectorAll('.address-platform-row').length") == 2; }, 30s));
    frames(driver);
    const Json rows = driver.execute(R"(
      return [...document.querySelectorAll('.address-platform-row')].map((row) => {
        const [, platform, price] = row.children;
        return { name: platform.getBoundingClientRect().width, price: price.getBoundingClientRect().width,
                 priceFits: price.getBoundingClientRect().right <= row.getBoundingClientRect().right, title: price.title };
      });
    )");
    ASSERT_EQ(rows.size(), 2u);
    for (const Json& row : rows) {
      EXPECT_LE(row["price"].get<double>(), 108.5) << size << ": " << rows.dump();
      EXPECT_EQ(row["priceFits"], true) << size;
      // All but the rank, the three fixed columns, the gaps and the insets.
      EXPECT_GE(row["name"].get<double>(), width - 256 - 64 - 2 - 48 - 108 - 92 - 90 - 4 * 12 - 32 - 1)
          << size << ": " << rows.dump();
    }
    EXPECT_EQ(rows[0]["title"].get<std::string>() + rows[1]["title"].get<std::string>(),
              rows[0]["title"] == "￥9.90/月" ? "￥9.90/月￥1234567.50/月" : "￥1234567.50/月￥9.90/月");
    expect_cut_texts_have_titles(driver, size + " addresses");
    save_page_picture(driver, "layout-addresses-" + size + ".png");
  }
}

}  // namespace
}  // namespace veyra::window_testing
