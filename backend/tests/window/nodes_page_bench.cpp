// The cost of switching to the nodes page in the real window with the real
// core: 5,000 nodes, first with the 300 rows the table starts with, then with
// every row shown ("继续显示" until the end). Measured by hand, not a test:
//
//   build/veyra_window_tests --gtest_also_run_disabled_tests --gtest_filter='NodesPageBench.*'
//   (under dbus-run-session, as CTest runs the window tests; VEYRA_BENCH_NODES
//   sets another number of nodes, VEYRA_BENCH_RUNS the switches measured per case)
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "harness.hpp"
#include "real_core.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

int from_environment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

// Nodes whose names are as long and alike as real subscriptions give them;
// none answers, so the switch-on's delay test ends quickly.
std::string subscription_yaml(int count, int port) {
  std::string yaml = "proxies:\n";
  for (int i = 0; i < count; ++i)
    yaml += "  - name: \"🇭🇰 香港 IEPL 专线 " + std::to_string(i) +
            " | 倍率 1.0 | Netflix Disney+ ChatGPT\"\n"
            "    type: http\n    server: 127.0.0.1\n    port: " +
            std::to_string(port) + "\n";
  return yaml;
}

// From the click on the nodes page's button, in milliseconds: until the page
// shows its first rows (two frames drawn after them), until every shown row is
// drawn, and the longest gap between two frames meanwhile (how long the page
// stops answering); the median of each over `runs` switches.
Json switch_costs(WebDriver& driver, int runs, int rows) {
  return driver.execute_async(R"(
    const [runs, rows, done] = arguments;
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const count = () => document.querySelectorAll('[data-test="node-row"]').length;
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const first = [], whole = [], gaps = [];
    (async () => {
      for (let i = 0; i < runs; i++) {
        document.querySelector('[data-page="start"]').click();
        while (count() > 0) await frames();
        await frames();
        const start = performance.now();
        let last = start, longest = 0;
        const watch = () => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
          if (count() < rows) requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
        document.querySelector('[data-page="nodes"]').click();
        while (count() === 0) await new Promise((r) => setTimeout(r, 0));
        await frames();
        first.push(performance.now() - start);
        while (count() < rows) await frames();
        whole.push(performance.now() - start);
        await frames();
        gaps.push(longest);
      }
      done({ first: median(first), whole: median(whole), longestGap: median(gaps), rows: count() });
    })();
  )",
                              Json::array({runs, rows}));
}

TEST(NodesPageBench, DISABLED_SwitchingToTheNodesPageWithEveryRowShown) {
  VEYRA_REQUIRE_REAL_CORE(core);
  const int count = from_environment("VEYRA_BENCH_NODES", 5000);
  const int runs = from_environment("VEYRA_BENCH_RUNS", 5);
  const std::string yaml = subscription_yaml(count, veyra::testing::closed_port());
  veyra::testing::TestServer subscription;
  subscription.routes.Get("/sub", [&](const httplib::Request&, httplib::Response& res) { res.set_content(yaml, "text/yaml"); });
  subscription.start();
  veyra::testing::TestServer check;
  check.routes.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  check.start();

  Desktop desktop;
  const fs::path data = desktop.home() / ".local/share/com.veyra.desktop";
  write_seeded_state(data, {.subscription_url = subscription.url("/sub"),
                            .subscription_id = "sub",
                            .subscription_name = "bench",
                            .mixed_port = veyra::testing::closed_port(),
                            .controller_port = veyra::testing::closed_port(),
                            .controller_secret = "nodes-page-bench"});
  const fs::path folder = desktop.home() / "program";
  fs::create_directories(folder);
  fs::copy_file(VEYRA_AUTOMATION_PROGRAM, folder / "veyra-automation");
  fs::copy_file(core, folder / "mihomo");
  fs::permissions(folder / "mihomo", fs::perms::owner_exec, fs::perm_options::add);

  {
    WebDriver driver(desktop, (folder / "veyra-automation").string(),
                     {{"GSETTINGS_BACKEND", "keyfile"},
                      {"VEYRA_TEST_CONNECTIVITY_CHECK_ORIGIN", check.url()},
                      {"http_proxy", ""},
                      {"https_proxy", ""},
                      {"HTTP_PROXY", ""},
                      {"HTTPS_PROXY", ""}});
    ASSERT_TRUE(wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; }));
    driver.click("[data-test=\"main-button\"]");
    ASSERT_TRUE(wait_until(
        [&] {
          return driver.execute(
                     "const e = document.querySelector('[data-test=\"notice\"]');"
                     "return !!e && e.textContent.startsWith('系统代理已开启')") == true;
        },
        180s));
    driver.click("[data-page=\"nodes\"]");
    ASSERT_TRUE(wait_until([&] {
      return driver.execute("return document.querySelectorAll('[data-test=\"node-row\"]').length") == std::min(count, 300);
    }));

    driver.command("POST", "/session/" + driver.session() + "/timeouts", {{"script", 600000}});
    const Json first = switch_costs(driver, runs, std::min(count, 300));
    driver.execute_async(R"(
      const done = arguments[0];
      const more = () => {
        const button = document.querySelector('[data-test="more-nodes"]');
        if (!button) return done(null);
        button.click();
        requestAnimationFrame(() => setTimeout(more, 0));
      };
      more();
    )");
    const Json all = switch_costs(driver, runs, count);
    std::cout << count << " nodes, switching to the nodes page (ms, medians of " << runs << " runs):\n";
    for (const Json* costs : {&first, &all})
      std::cout << "  " << (*costs)["rows"] << " rows shown: first rows " << (*costs)["first"] << ", every row "
                << (*costs)["whole"] << ", longest frame gap " << (*costs)["longestGap"] << "\n";
  }
  for (const pid_t pid : processes_with_argument((data / "mihomo" / "config.yaml").string())) kill(pid, SIGKILL);
}

}  // namespace
}  // namespace veyra::window_testing
