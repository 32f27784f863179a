// The about page and the addresses page in the real window: the test build
// with its outside addresses pointed at servers of this test on 127.0.0.1
// (the release manifest, the provider directory), the real mihomo core beside
// the program, and a recorder as the desktop's browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "fake_browser.hpp"
#include "harness.hpp"
#include "package_info.hpp"
#include "real_core.hpp"
#include "system_tray.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

// The download server: the newest release is 0.2.0 for whatever platform key
// the build asks under.
struct ManifestServer {
  veyra::testing::TestServer server;
  ManifestServer() {
    // The capture group is the platform key the build asked under. It is echoed as the only key
    // under platforms, so any key finds an entry. The notes carry markup so the page can be
    // checked for showing it as text.
    server.routes.Get(R"(/releases/latest-([a-z0-9_-]+)\.json)",
                      [this](const httplib::Request& request, httplib::Response& response) {
                        const Json manifest = {{"version", "0.2.0"},
                                               {"notes", "<b>修复</b> 连接问题\n改进速度"},
                                               {"pub_date", "2026-12-01T00:00:00Z"},
                                               {"platforms", {{request.matches[1].str(), {{"url", download_url()}}}}}};
                        response.set_content(manifest.dump(), "application/json");
                      });
    server.start();
  }
  // Nothing serves this path; the test only compares it with the address handed to the browser.
  std::string download_url() const { return server.url("/files/veyra-0.2.0"); }
};

// The provider directory, readable from the page's origin while `allow_read`.
struct DirectoryServer {
  veyra::testing::TestServer server;
  // Guards origins, stamps and allow_read, which the server thread writes and reads while the test
  // body reads and changes them.
  std::mutex mutex;
  std::vector<std::string> origins;
  std::vector<std::string> stamps;
  // When false, the reply omits Access-Control-Allow-Origin, so the web view keeps the page from
  // reading an answer the server still sends.
  bool allow_read = true;

  DirectoryServer() {
    server.routes.Get("/wp-json/link/v1/jumps", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      origins.push_back(request.get_header_value("Origin"));
      stamps.push_back(request.get_param_value("t"));
      if (allow_read) response.set_header("Access-Control-Allow-Origin", "*");
      // The four entries use different field names (title or name, permalink, link or url, txt or
      // size, a text or a numeric price). The test expects three rows, Alpha, Beta and Gamma, so
      // the entry titled Dropped must not be shown.
      const Json items = Json::array({
          {{"title", "Alpha 云"},
           {"summary", "<i>稳定</i> 线路"},
           {"price", "￥12.5/月"},
           {"txt", "100"},
           {"permalink", "https://alpha.example/plan"}},
          {{"name", "Beta"}, {"price", 12}, {"size", "200gb"}, {"link", "https://beta.example/"}},
          {{"title", "Gamma"}, {"url", "http://gamma.example/?ref=veyra"}},
          {{"title", "Dropped"}, {"permalink", "ftp://dropped.example/"}, {"link", "https://dropped.example/"}},
      });
      response.set_content(Json{{"items", items}}.dump(), "application/json");
    });
    server.start();
  }
  std::string origin() const { return server.url(); }
  // One stamp is pushed per request, so the count of stamps is the number of requests served.
  std::size_t requests() {
    std::lock_guard lock(mutex);
    return stamps.size();
  }
};

// The program beside the real core in a folder of its own, where it looks for the core.
class PageTest : public ::testing::Test {
 protected:
  // copy_file throws if the target already exists, so this is called once per test.
  fs::path program() {
    const fs::path folder = desktop_.home() / "program";
    fs::create_directories(folder);
    fs::copy_file(VEYRA_AUTOMATION_PROGRAM, folder / "veyra-automation");
    return folder / "veyra-automation";
  }
  // Needs program() first, which creates the folder this copies into.
  void place_core(const fs::path& core) { fs::copy_file(core, desktop_.home() / "program" / "mihomo"); }

  Desktop desktop_;
  // Declared after desktop_, so it is built from an already constructed desktop.
  FakeBrowser browser_{desktop_};
};

TEST_F(PageTest, AboutShowsBothVersionsAndANewerReleaseFromTheManifest) {
  VEYRA_REQUIRE_REAL_CORE(core);
  ManifestServer manifest;
  // This address is never loaded; the test only checks that the page shows it and hands it to the
  // browser.
  const std::string site = "http://127.0.0.1:9/site";
  const fs::path binary = program();
  place_core(core);
  Env env = browser_.env();
  env["VEYRA_TEST_UPDATE_SERVER"] = manifest.server.url();
  env["VEYRA_TEST_PRODUCT_SITE_ORIGIN"] = site;
  WebDriver driver(desktop_, binary.string(), env);

  // Three metric cards show that the main page has loaded before the test clicks through to
  // another page.
  ASSERT_TRUE(wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; }));
  driver.click("[data-page=\"about\"]");
  ASSERT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"update-message\"]") == "发现新版本 0.2.0。"; }, 30s))
      << text_of(driver, "[data-test=\"update-message\"]");
  EXPECT_EQ(text_of(driver, "[data-test=\"app-version\"]"), PACKAGE_VERSION);
  // The core must report a version line starting with Mihomo, and the page must show that same
  // line.
  const std::string core_version = core_version_line(core);
  ASSERT_TRUE(core_version.starts_with("Mihomo")) << core_version;
  EXPECT_EQ(text_of(driver, "[data-test=\"core-version\"]"), core_version);
  EXPECT_EQ(text_of(driver, "[data-test=\"available-version\"]"), "0.2.0");
  // The notes are text: their markup shows as written and nothing of it is drawn.
  EXPECT_EQ(text_of(driver, "[data-test=\"release-notes\"]"), "<b>修复</b> 连接问题\n改进速度");
  // No child elements means the <b> in the notes was never parsed into markup.
  EXPECT_EQ(driver.execute("return document.querySelector('[data-test=\"release-notes\"]').children.length"), 0);
  EXPECT_EQ(text_of(driver, "[data-test=\"product-site\"]"), site);
  // Drawn in the stylesheet's teal-700, the colour of a newer release.
  EXPECT_EQ(driver.execute(R"(
    const probe = document.createElement('span');
    probe.className = 'text-teal-700';
    document.body.append(probe);
    const message = document.querySelector('[data-test="update-message"]');
    return getComputedStyle(message).color === getComputedStyle(probe).color &&
      getComputedStyle(message).color !== getComputedStyle(document.body).color;
  )"),
            true);

  driver.click("[data-test=\"download\"]");
  // Waiting for the first address before the second click makes the order of urls() follow the
  // order of the clicks.
  ASSERT_TRUE(wait_until([&] { return browser_.urls().size() == 1; }, 10s));
  driver.click("[data-test=\"product-site\"]");
  ASSERT_TRUE(wait_until([&] { return browser_.urls().size() == 2; }, 10s));
  EXPECT_EQ(browser_.urls(), (std::vector<std::string>{manifest.download_url(), site}));
  save_page_picture(driver, "about-page.png");
}

TEST_F(PageTest, AddressesListTheLocalDirectoryAndOpenAnEntryInTheBrowser) {
  // The server is started before the program, so the page's first fetch finds it.
  DirectoryServer directory;
  Env env = browser_.env();
  env["VEYRA_TEST_LINK_DIRECTORY_ORIGIN"] = directory.origin();
  WebDriver driver(desktop_, program().string(), env);

  driver.click("[data-page=\"addresses\"]");
  ASSERT_TRUE(
      wait_until([&] { return driver.execute("return document.querySelectorAll('.address-platform-row').length") == 3; }, 30s))
      << text_of(driver, "main");
  // Opening the page fetched the directory exactly once.
  ASSERT_EQ(directory.requests(), 1u);
  // The Origin header carries the page's own origin, which the server's CORS answer has to allow.
  EXPECT_EQ(directory.origins[0], "veyra://localhost");
  // The t parameter must be 13 digits with no leading zero.
  EXPECT_TRUE(std::regex_match(directory.stamps[0], std::regex("[1-9][0-9]{12}"))) << directory.stamps[0];

  // The order is random; each row keeps its own entry's cells.
  const Json rows = driver.execute(R"(
    return [...document.querySelectorAll('.address-platform-row')].map((row) =>
      [...row.children].map((cell) => cell.innerText.replace(/\s+/g, ' ').trim()));
  )");
  // The rows arrive in random order, so they are keyed by their platform cell. The first cell must
  // still count positions, so the third row reads "3".
  std::map<std::string, std::vector<std::string>> by_name;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    by_name[rows[i][1].get<std::string>()] = {rows[i][2], rows[i][3]};
  }
  // The price gains two decimals and a spaced /月, Beta's numeric price shows as "-", "100" and
  // "200gb" both become "N GB", a missing field shows "-", and a missing summary shows 暂无介绍.
  EXPECT_EQ(by_name, (std::map<std::string, std::vector<std::string>>{
                         {"Alpha 云 <i>稳定</i> 线路", {"￥12.50 /月", "100 GB"}},
                         {"Beta 暂无介绍", {"-", "200 GB"}},
                         {"Gamma 暂无介绍", {"-", "-"}},
                     }));
  // Null means that no row rendered an <i> element from the summary's markup.
  EXPECT_EQ(driver.execute("return document.querySelector('.address-platform-row i')"), nullptr);
  save_page_picture(driver, "addresses-page.png");

  // 查看 on the row that shows Gamma hands its address to the desktop.
  const Json gamma = driver.execute(R"(
    return [...document.querySelectorAll('.address-platform-row')].findIndex((row) => row.textContent.includes('Gamma')) + 1;
  )");
  driver.click(".address-platform-row:nth-child(" + gamma.dump() + ") button");
  ASSERT_TRUE(wait_until([&] { return !browser_.urls().empty(); }, 10s));
  EXPECT_EQ(browser_.urls(), (std::vector<std::string>{"http://gamma.example/?ref=veyra"}));

  // A directory that does not allow the page's origin to read it is a failure.
  {
    // The server thread reads allow_read when answering, so it is changed under the same lock.
    std::lock_guard lock(directory.mutex);
    directory.allow_read = false;
  }
  driver.click("[data-test=\"refresh-addresses\"]");
  ASSERT_TRUE(wait_until([&] { return text_of(driver, "main .empty-state") == "暂未获取到推荐地址列表，请稍后再看。"; }, 30s))
      << text_of(driver, "main");
  // A second request proves that the refresh reached the server, so the empty state comes from the
  // refused read and not from a request that was never made.
  EXPECT_EQ(directory.requests(), 2u);
}

TEST_F(PageTest, AddressCellsSayWhenTheyAreCutAndKeepTheirColumns) {
  // The 33-character phrase repeats until the text reaches 400: twelve copies give 396, thirteen
  // give 429, well past the 160-character cut.
  std::string summary;
  while (summary.size() < 400) summary += "Stable lines in Asia and Europe, ";
  veyra::testing::TestServer directory;
  const Json items = Json::array({
      {{"title", "Wide"}, {"summary", summary}, {"price", "100000"}, {"txt", "100000"}, {"permalink", "https://wide.example/"}},
      {{"title", "Short"}, {"summary", "Fast"}, {"price", "9.9"}, {"txt", "50"}, {"permalink", "https://short.example/"}},
  });
  directory.routes.Get("/wp-json/link/v1/jumps", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_content(Json{{"items", items}}.dump(), "application/json");
  });
  directory.start();
  Env env = browser_.env();
  env["VEYRA_TEST_LINK_DIRECTORY_ORIGIN"] = directory.url();
  WebDriver driver(desktop_, program().string(), env);
  // The window's id is needed to resize it with xdotool.
  const auto window = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  driver.click("[data-page=\"addresses\"]");
  ASSERT_TRUE(
      wait_until([&] { return driver.execute("return document.querySelectorAll('.address-platform-row').length") == 2; }, 30s));

  // Both a narrow and a wide window must give the same cuts.
  for (const int width : {1040, 1900}) {
    ASSERT_TRUE(wait_until(
        [&] {
          // The resize is sent again on each poll until the page's innerWidth reports the
          // requested width.
          xdotool(desktop_, {"windowsize", std::to_string(window->id), std::to_string(width), "760"});
          return driver.execute("return innerWidth") == width;
        },
        10s));
    // Waiting two animation frames lets the layout after the resize be drawn before it is
    // measured.
    driver.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))");
    // Per row: the summary line's text, and for the price and traffic cells
    // their text, whether the cell lies inside the row, whether its parts show
    // whole, its width and its title.
    const Json rows = driver.execute(R"(
      const inside = (element, row) => {
        const a = element.getBoundingClientRect(), b = row.getBoundingClientRect();
        return element.scrollWidth <= element.clientWidth && a.left >= b.left && a.right <= b.right;
      };
      return Object.fromEntries([...document.querySelectorAll('.address-platform-row')].map((row) => {
        const [, platform, price, traffic] = row.children;
        const amounts = [price, traffic].map((cell) => [cell.innerText.replace(/\s+/g, ' ').trim(), inside(cell, row),
          [...cell.children].every((part) => part.scrollWidth <= part.clientWidth || part.clientWidth === 0),
          Math.round(cell.getBoundingClientRect().width) <= 108, cell.title]);
        return [platform.children[0].innerText, { summary: platform.children[1].innerText, amounts }];
      }));
    )");
    const std::string wide_summary = rows["Wide"]["summary"];
    EXPECT_TRUE(wide_summary.ends_with("…")) << width << ": " << wide_summary;
    // The summary is cut at 160 characters plus an ellipsis, the same at both widths.
    EXPECT_EQ(wide_summary, summary.substr(0, 160) + "…") << width;
    EXPECT_EQ(rows["Short"]["summary"], "Fast") << width;
    // A price wider than its column is cut there, for this row alone, and
    // its title holds it whole.
    EXPECT_EQ(
        rows["Wide"]["amounts"],
        Json::parse(R"([["￥100000.00 /月", true, false, true, "￥100000.00/月"], ["100000 GB", true, true, true, "100000GB"]])"))
        << width << ": " << rows.dump();
    // The short row shows that the cut applies to the wide row alone.
    EXPECT_EQ(rows["Short"]["amounts"],
              Json::parse(R"([["￥9.90 /月", true, true, true, "￥9.90/月"], ["50 GB", true, true, true, "50GB"]])"))
        << width;
  }
  // Taken after the loop, while the window is still 1900 wide.
  save_page_picture(driver, "addresses-cut-texts-1900.png");
}

}  // namespace
}  // namespace veyra::window_testing
