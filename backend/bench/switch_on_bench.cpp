// Switch-on with the real mihomo core, in the real window: from the press of
// "开启" (on the node page) to the node table showing every node's delay, and
// to the banner that ends the switch-on. The subscription, the nodes (the
// bench's own proxies) and the connectivity check are servers on 127.0.0.1.
// The page's switch-on waits fixed pauses (the controller retry, the provider
// pause, the polling pauses); the page's timers are counted during each run,
// so every run reports its own sum of them beside its times.
//
//   veyra_switch_on_bench --runs 5
//
// Prints one line per run: "switch-on <to table ms> <to banner ms> <pauses ms>".
// Runs under a session bus of its own (scripts/bench.sh does).
#include <signal.h>

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "child_process.hpp"
#include "harness.hpp"
#include "node_proxy.hpp"
#include "test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veyra::window_testing;
using veyra::testing::NodeProxy;
using veyra::testing::TestServer;

// Counts the page's own pauses (its sleep() is a setTimeout of these lengths:
// the controller retry, the polling pause, the provider pause, the empty-list
// retry), notes the press of the main button, and watches for the node table
// with every delay and for the banner that ends the switch-on.
constexpr const char* INSTRUMENT = R"js(
  const pauses = new Set([500, 1200, 1500, 2000])
  const bench = (window.__veyraBench = { pressed: 0, table: 0, banner: 0, pauses: 0 })
  const setTimer = window.setTimeout
  window.setTimeout = function (callback, ms, ...rest) {
    if (bench.pressed && !bench.banner && pauses.has(ms)) bench.pauses += ms
    return setTimer.call(this, callback, ms, ...rest)
  }
  document.querySelector('[data-test="main-button"]').addEventListener(
    'click', () => { bench.pressed = performance.now() }, { capture: true, once: true })
  const check = () => {
    if (!bench.pressed) return
    const delays = [...document.querySelectorAll('[data-test="node-row"] .delay-text')]
    if (!bench.table && delays.length === 3 && delays.every((e) => e.textContent.trim().endsWith(' ms')))
      bench.table = performance.now()
    const notice = document.querySelector('[data-test="notice"]')
    if (!bench.banner && notice && notice.textContent.includes('系统代理已开启')) bench.banner = performance.now()
  }
  new MutationObserver(check).observe(document.body, { childList: true, subtree: true, characterData: true })
)js";

struct Servers {
  TestServer check;
  TestServer subscription;
  std::string list;
};

std::string node_list_yaml(const std::vector<std::pair<std::string, std::pair<std::string, int>>>& nodes) {
  std::string yaml = "proxies:\n";
  for (const auto& [name, node] : nodes)
    yaml += "  - name: " + name + "\n    type: " + node.first +
            "\n    server: 127.0.0.1\n    port: " + std::to_string(node.second) + "\n";
  return yaml;
}

void seed_state(const fs::path& app_data, const std::string& url) {
  write_seeded_state(
      app_data, {.subscription_url = url, .mixed_port = 27890, .controller_port = 29090, .controller_secret = "switch-on-bench"});
}

struct Sample {
  double table_ms = 0, banner_ms = 0, pauses_ms = 0;
};

std::optional<Sample> run_once(const std::string& program, const fs::path& core) {
  TestServer check;
  check.routes.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  check.start();
  NodeProxy first(NodeProxy::Kind::socks5);
  NodeProxy second(NodeProxy::Kind::http);
  NodeProxy third(NodeProxy::Kind::socks5);
  const std::string list = node_list_yaml(
      {{"node-a", {"socks5", first.port()}}, {"node-b", {"http", second.port()}}, {"node-c", {"socks5", third.port()}}});
  TestServer subscription;
  subscription.routes.Get("/sub", [&](const httplib::Request&, httplib::Response& res) { res.set_content(list, "text/yaml"); });
  subscription.start();

  Desktop desktop;
  const fs::path app_data = desktop.home() / ".local/share/com.veyra.desktop";
  seed_state(app_data, subscription.url("/sub"));
  const fs::path folder = desktop.home() / "program";
  fs::create_directories(folder);
  fs::copy_file(program, folder / "veyra-automation");
  fs::copy_file(core, folder / "mihomo");
  fs::permissions(folder / "mihomo", fs::perms::owner_exec, fs::perm_options::add);

  std::optional<Sample> sample;
  {
    WebDriver driver(desktop, (folder / "veyra-automation").string(),
                     Env{{"GSETTINGS_BACKEND", "keyfile"},
                         // The delay tests reach the bench's own check server through the nodes.
                         {"VEYRA_TEST_CONNECTIVITY_CHECK_ORIGIN", check.url("")},
                         {"http_proxy", ""},
                         {"https_proxy", ""},
                         {"HTTP_PROXY", ""},
                         {"HTTPS_PROXY", ""},
                         {"all_proxy", ""},
                         {"ALL_PROXY", ""}});
    wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; });
    driver.click("[data-page=\"nodes\"]");
    wait_until([&] { return driver.execute("return !!document.querySelector('[data-test=\"nodes-guide\"]')") == true; });
    driver.execute(INSTRUMENT);
    driver.click("[data-test=\"main-button\"]");
    const bool done =
        wait_until([&] { return driver.execute("const b = window.__veyraBench; return b.table > 0 && b.banner > 0") == true; },
                   std::chrono::seconds(60));
    const Json bench = driver.execute("return window.__veyraBench");
    if (done) {
      const double pressed = bench["pressed"].get<double>();
      sample =
          Sample{bench["table"].get<double>() - pressed, bench["banner"].get<double>() - pressed, bench["pauses"].get<double>()};
    } else {
      std::fprintf(stderr, "switch-on did not end within 60 s: %s\n", bench.dump().c_str());
      desktop.print_logs();
    }
  }
  // The core outlives the program that started it.
  for (const pid_t pid : veyra::window_testing::processes_with_argument((app_data / "mihomo" / "config.yaml").string()))
    kill(pid, SIGKILL);
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string program, core;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--runs") runs = std::atoi(argv[i + 1]);
    else if (key == "--program") program = argv[i + 1];
    else if (key == "--core") core = argv[i + 1];
  }
  if (program.empty() || core.empty() || !fs::exists(core)) {
    std::fprintf(stderr, "usage: %s --program veyra-automation --core mihomo [--runs N]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // Every run must reach the table with its delays: a median of the runs
  // that happened to finish is no figure of the switch-on.
  int finished = 0;
  for (int run = 0; run < runs; ++run) {
    try {
      const auto sample = run_once(program, core);
      if (!sample) continue;
      ++finished;
      std::printf("switch-on %.1f %.1f %.0f\n", sample->table_ms, sample->banner_ms, sample->pauses_ms);
      std::fflush(stdout);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "switch-on run %d: %s\n", run + 1, error.what());
    }
  }
  if (finished != runs) std::fprintf(stderr, "switch-on: %d of %d runs finished\n", finished, runs);
  return finished == runs ? 0 : 1;
}
