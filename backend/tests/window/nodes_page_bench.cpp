// The nodes page with every row shown, in the real window with the real core,
// for each number of nodes in VEYRA_BENCH_NODES (default "5000,20000"): the
// clicks on "继续显示" until every row is shown, the switch to the page, the
// filter cleared at once and a key at a time, and the jump to the last row,
// each with the longest gap between two frames meanwhile (how long the window
// stops answering); then the web process's memory. A figure is printed only
// for work that was seen done: every row shown, the rows back after the
// filter, the last row drawn in view. Measured by hand, not a test:
//
//   build/veyra_window_tests --gtest_also_run_disabled_tests --gtest_filter='NodesPageBench.*'
//   (under dbus-run-session, as CTest runs the window tests; VEYRA_BENCH_RUNS
//   sets the runs of each step, whose median is printed)
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "harness.hpp"
#include "real_core.hpp"
#include "system_tray.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

std::vector<int> counts_from_environment() {
  const char* value = std::getenv("VEYRA_BENCH_NODES");
  std::stringstream list(value ? value : "5000,20000");
  std::vector<int> counts;
  for (std::string item; std::getline(list, item, ',');)
    if (const int count = std::atoi(item.c_str()); count > 0) counts.push_back(count);
  return counts;
}

int runs_from_environment() {
  const char* value = std::getenv("VEYRA_BENCH_RUNS");
  return value ? std::max(1, std::atoi(value)) : 3;
}

std::string node_name(int i) { return "🇭🇰 香港 IEPL 专线 " + std::to_string(i) + " | 倍率 1.0 | Netflix Disney+ ChatGPT"; }

// Nodes whose names are as long and alike as real subscriptions give them;
// none answers, so the switch-on's delay test ends quickly and every node
// keeps its place in the list.
std::string subscription_yaml(int count, int port) {
  std::string yaml = "proxies:\n";
  for (int i = 0; i < count; ++i)
    yaml += "  - name: \"" + node_name(i) + "\"\n    type: http\n    server: 127.0.0.1\n    port: " + std::to_string(port) + "\n";
  return yaml;
}

// The web processes of the program on this test's desktop (they inherit its
// HOME), found among all of this user's: other programs run WebKit too.
struct WebMemory {
  double pss_mib = 0;
  double peak_rss_mib = 0;
  int processes = 0;
};

long long kib_field(const std::string& text, const std::string& field) {
  const auto at = text.find("\n" + field);
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + field.size() + 1);
}

WebMemory web_memory(const fs::path& home) {
  WebMemory memory;
  const std::string wanted = "HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    if (!read_proc_file(entry.path() / "comm").starts_with("WebKitWebProces")) continue;
    const std::string environ = read_proc_file(entry.path() / "environ");
    if (environ.find(std::string(1, '\0') + wanted + '\0') == std::string::npos && !environ.starts_with(wanted + '\0')) continue;
    memory.pss_mib += static_cast<double>(kib_field("\n" + read_proc_file(entry.path() / "smaps_rollup"), "Pss:")) / 1024.0;
    memory.peak_rss_mib += static_cast<double>(kib_field("\n" + read_proc_file(entry.path() / "status"), "VmHWM:")) / 1024.0;
    ++memory.processes;
  }
  return memory;
}

// What every step's script shares: frames, a watch on the gaps between
// frames from a start until it is stopped, the shown rows and the median.
constexpr const char* TOOLS = R"(
  const frames = (n = 2) => new Promise((r) => { const step = () => (--n <= 0 ? r() : requestAnimationFrame(step)); requestAnimationFrame(step); });
  const rows = () => [...document.querySelectorAll('[data-test="node-row"]')];
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const watch = () => {
    const w = { start: performance.now(), longest: 0, on: true };
    let last = w.start;
    const tick = () => { const now = performance.now(); w.longest = Math.max(w.longest, now - last); last = now; if (w.on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    w.stop = async () => { await frames(3); w.on = false; return { ms: last - w.start, longestFrame: w.longest }; };
    return w;
  };
  const frame = () => document.querySelector('.address-list-wrap');
  const inView = (e) => { const a = e.getBoundingClientRect(), b = frame().getBoundingClientRect(); return a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5; };
)";

struct Step {
  std::string name;
  double ms = 0;
  double longest_frame = 0;
};

Json run_step(WebDriver& driver, const std::string& body, const Json& args) {
  return driver.execute_async(std::string(TOOLS) + "const [args, done] = arguments; (async () => {" + body +
                                  "})().catch((e) => done({ failed: String(e) }));",
                              Json::array({args}));
}

struct CountResult {
  int count = 0;
  std::vector<Step> steps;
  WebMemory before, after;
};

void measure(int count, int runs, const fs::path& core, CountResult& result) {
  result.count = count;
  const std::string yaml = subscription_yaml(count, veyra::testing::closed_port());
  veyra::testing::TestServer subscription;
  subscription.routes.Get("/sub", [&](const httplib::Request&, httplib::Response& res) { res.set_content(yaml, "text/yaml"); });
  subscription.start();
  veyra::testing::TestServer check;
  check.routes.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  check.start();

  Desktop desktop;
  const fs::path data = desktop.home() / ".local/share/com.veyra.desktop";
  // The real core outlives the program that started it.
  struct CoreKiller {
    fs::path config;
    ~CoreKiller() {
      for (const pid_t pid : processes_with_argument(config.string())) kill(pid, SIGKILL);
    }
  } core_killer{data / "mihomo" / "config.yaml"};
  write_seeded_state(data, {.subscription_url = subscription.url("/sub"),
                            .subscription_id = "sub",
                            .subscription_name = "bench",
                            .mixed_port = veyra::testing::closed_port(),
                            .controller_port = veyra::testing::closed_port(),
                            .controller_secret = "nodes-page-bench"});
  const fs::path program = install_beside_core(desktop.home(), VEYRA_AUTOMATION_PROGRAM, core);
  {
    WebDriver driver(desktop, program.string(),
                     {{"GSETTINGS_BACKEND", "keyfile"},
                      {"VEYRA_TEST_CONNECTIVITY_CHECK_ORIGIN", check.url()},
                      {"http_proxy", ""},
                      {"https_proxy", ""},
                      {"HTTP_PROXY", ""},
                      {"HTTPS_PROXY", ""}});
    // The smallest window, where the names wrap and the rows are tallest.
    const auto window = desktop.wait_for_window("Veyra");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(wait_until([&] {
      xdotool(desktop, {"windowsize", std::to_string(window->id), "1040", "680"});
      return driver.execute("return [innerWidth, innerHeight]") == Json::array({1040, 680});
    }));
    driver.command("POST", "/session/" + driver.session() + "/timeouts", {{"script", 900000}});
    EXPECT_TRUE(wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; }));
    result.before = web_memory(desktop.home());
    driver.click("[data-test=\"main-button\"]");
    EXPECT_TRUE(wait_until([&] { return text_of(driver, "[data-test=\"notice\"]").starts_with("系统代理已开启"); }, 300s))
        << text_of(driver, "main");
    driver.click("[data-page=\"nodes\"]");
    EXPECT_TRUE(
        wait_until([&] { return driver.execute("return document.querySelectorAll('[data-test=\"node-row\"]').length > 0"); }));
    if (::testing::Test::HasFailure()) return;

    const std::string last = node_name(count - 1);
    // Every row shown: "继续显示" until it is gone.
    const Json more = run_step(driver, R"(
      const w = watch();
      let clicks = 0;
      for (let button; (button = document.querySelector('[data-test="more-nodes"]')); clicks++) { button.click(); await frames(1); }
      done({ ...(await w.stop()), clicks });
    )",
                               nullptr);
    ASSERT_FALSE(more.contains("failed")) << more.dump();
    ASSERT_EQ(more["clicks"], (count - 1) / 300) << "not every row was shown: " << more.dump();
    result.steps.push_back(
        {"继续显示 to the end (" + std::to_string(more["clicks"].get<int>()) + " clicks)", more["ms"], more["longestFrame"]});

    // The switch to the page, from the start page, with every row shown.
    const Json switched = run_step(driver, R"(
      const ms = [], longest = [];
      for (let i = 0; i < args.runs; i++) {
        document.querySelector('[data-page="start"]').click();
        while (rows().length > 0) await frames(1);
        await frames();
        const w = watch();
        document.querySelector('[data-page="nodes"]').click();
        while (rows().length === 0) await new Promise((r) => setTimeout(r, 0));
        const seen = await w.stop();
        if (document.querySelector('[data-test="more-nodes"]')) return done({ failed: 'fewer rows shown after the switch' });
        ms.push(seen.ms); longest.push(seen.longestFrame);
      }
      done({ ms: median(ms), longestFrame: median(longest) });
    )",
                                   {{"runs", runs}});
    ASSERT_FALSE(switched.contains("failed")) << switched.dump();
    result.steps.push_back({"switch to 节点", switched["ms"], switched["longestFrame"]});

    // The filter cleared: at once (from one match), and a key at a time (each
    // key widens it), until the first row is back and the whole list is there.
    for (const bool by_key : {false, true}) {
      const Json cleared = run_step(driver, R"(
        const input = document.querySelector('[data-test="node-filter"]');
        const type = async (text) => { input.value = text; input.dispatchEvent(new Event('input')); await frames(1); };
        const ms = [], longest = [];
        for (let i = 0; i < args.runs; i++) {
          const filter = args.last.slice(0, args.last.indexOf('|') + 1);
          await type(filter);
          await frames();
          if (rows().length !== 1) return done({ failed: 'the filter "' + filter + '" shows ' + rows().length + ' rows' });
          const w = watch();
          if (args.byKey) for (let n = filter.length - 1; n >= 0; n--) await type(filter.slice(0, n));
          else await type('');
          while (rows().length <= 1) await frames(1);
          const seen = await w.stop();
          // Every row drawn, or the frame as tall as every row (at least 40 px each).
          const whole = rows().length === args.count || frame().scrollHeight >= args.count * 40;
          if (document.querySelector('[data-test="more-nodes"]') || !whole)
            return done({ failed: 'not every row came back: ' + frame().scrollHeight + ' px' });
          ms.push(seen.ms); longest.push(seen.longestFrame);
        }
        done({ ms: median(ms), longestFrame: median(longest) });
      )",
                                    {{"runs", runs}, {"last", last}, {"byKey", by_key}, {"count", count}});
      ASSERT_FALSE(cleared.contains("failed")) << cleared.dump();
      result.steps.push_back(
          {by_key ? "filter cleared a key at a time" : "filter cleared at once", cleared["ms"], cleared["longestFrame"]});
    }

    // From the top to the last row: one jump, then the last row drawn in view.
    const Json reached = run_step(driver, R"(
      const ms = [], longest = [];
      for (let i = 0; i < args.runs; i++) {
        frame().scrollTop = 0;
        await frames(3);
        const w = watch();
        const isLast = () => { const row = rows().at(-1); return row && row.querySelector('td').textContent === args.last && inView(row); };
        for (let tries = 0; !isLast() && tries < 600; tries++) { frame().scrollTop = frame().scrollHeight; await frames(1); }
        const seen = await w.stop();
        if (!isLast()) return done({ failed: 'the last row never came into view: ' + rows().at(-1)?.textContent });
        ms.push(seen.ms); longest.push(seen.longestFrame);
      }
      done({ ms: median(ms), longestFrame: median(longest) });
    )",
                                  {{"runs", runs}, {"last", last}});
    ASSERT_FALSE(reached.contains("failed")) << reached.dump();
    result.steps.push_back({"reach the last row", reached["ms"], reached["longestFrame"]});
    // What stays once the page has been idle long enough for a collection.
    std::this_thread::sleep_for(10s);
    result.after = web_memory(desktop.home());
    EXPECT_GT(result.after.processes, 0) << "no web process of the program was found";
  }
}

TEST(NodesPageBench, DISABLED_EveryRowShownAtTheSmallestWindow) {
  VEYRA_REQUIRE_REAL_CORE(core);
  const int runs = runs_from_environment();
  std::vector<CountResult> results;
  for (const int count : counts_from_environment()) {
    measure(count, runs, core, results.emplace_back());
    if (::testing::Test::HasFailure()) return;
  }
  for (const CountResult& result : results) {
    std::printf("%d nodes, every row shown (ms, medians of %d runs):\n", result.count, runs);
    for (const Step& step : result.steps)
      std::printf("  %-36s %8.0f   longest frame %6.0f%s\n", step.name.c_str(), step.ms, step.longest_frame,
                  step.longest_frame > 100 ? "  (over 100 ms)" : "");
    std::printf("  web process: PSS %.0f MiB before the nodes, %.0f MiB after and 10 s idle; peak resident %.0f MiB\n",
                result.before.pss_mib, result.after.pss_mib, result.after.peak_rss_mib);
  }
  if (results.size() >= 2) {
    const CountResult& a = results.front();
    const CountResult& b = results.back();
    std::printf("from %d to %d nodes (%.1fx): the web process's PSS grew %.2fx over what the page took before the nodes\n", a.count,
                b.count, static_cast<double>(b.count) / a.count,
                (b.after.pss_mib - b.before.pss_mib) / std::max(a.after.pss_mib - a.before.pss_mib, 1.0));
  }
}

}  // namespace
}  // namespace veyra::window_testing
