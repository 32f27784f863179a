// The core's node list reaching the page: /proxies of the real mihomo core
// with 5,000 nodes (about 2 MB), fetched by the page through the program's
// relay (`mihomo_request`, the page's only way) against the page fetching it
// straight from the controller, each time up to the decoded value in the
// page's hands. Runs are interleaved; the goal is a relay at most 30 ms above
// the direct fetch. The core answers /version before it has read its nodes,
// so the runs start once /proxies holds them all, and an answer with fewer
// entries than nodes asked for fails the bench: no figure of an empty list.
//
//   veyra_relay_speed_bench --program veyra-automation --core mihomo [--runs N] [--nodes N]
//
// Prints one line per run, "relay <ms> direct <ms>", then the medians.
// Runs under a session bus of its own (dbus-run-session).
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veyra::window_testing;

constexpr const char* SECRET = "relay-speed-bench";

// The core's configuration: the nodes inline in one group, nothing reachable
// needed to start.
std::string core_config(int mixed, int controller, int nodes) {
  std::string yaml = "mixed-port: " + std::to_string(mixed) + "\nexternal-controller: 127.0.0.1:" + std::to_string(controller) +
                     "\nsecret: \"" + SECRET + "\"\nmode: rule\nproxies:\n";
  for (int i = 0; i < nodes; ++i)
    yaml += "  - {name: \"节点 " + std::to_string(i) +
            "\", type: socks5, server: 127.0.0.1, port: " + std::to_string(20000 + i % 20000) + "}\n";
  yaml += "proxy-groups:\n  - name: VEYRA\n    type: select\n    proxies:\n";
  for (int i = 0; i < nodes; ++i) yaml += "      - \"节点 " + std::to_string(i) + "\"\n";
  return yaml + "rules:\n  - MATCH,VEYRA\n";
}

// In the page: one fetch of /proxies each way, by turns, timed from the call
// to the decoded value. The relay is called as the page's bridge calls it.
constexpr const char* MEASURE = R"js(
  const [port, secret, runs, nodes, done] = arguments
  let next = 5000000
  const relay = () => new Promise((resolve, reject) => {
    const id = next++
    window.addEventListener('veyra-reply', function answer(event) {
      const reply = JSON.parse(event.detail)
      if (reply.id !== id) return
      window.removeEventListener('veyra-reply', answer)
      reply.ok ? resolve(reply.value) : reject(new Error(reply.value))
    })
    const args = { method: 'GET', path: '/proxies', body: null, controllerPort: port, secret }
    window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify({ id, cmd: 'mihomo_request', args }) }))
  })
  const direct = async () => {
    const answer = await fetch('http://127.0.0.1:' + port + '/proxies', { headers: { Authorization: 'Bearer ' + secret } })
    return answer.json()
  }
  const timed = async (fetchOnce) => {
    const start = performance.now()
    const value = await fetchOnce()
    const ms = performance.now() - start
    const entries = Object.keys(value.proxies).length
    if (entries < nodes) throw new Error('an answer held ' + entries + ' entries, fewer than the ' + nodes + ' nodes')
    return [ms, entries]
  }
  ;(async () => {
    const samples = []
    try {
      await relay()
      await direct()
      for (let i = 0; i < runs; ++i) {
        const [relayMs, relayNodes] = await timed(relay)
        const [directMs, directNodes] = await timed(direct)
        samples.push({ relayMs, directMs, relayNodes, directNodes })
      }
      done({ samples })
    } catch (error) {
      done({ error: String(error), samples })
    }
  })()
)js";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  int nodes = 5000;
  std::string program, core;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--runs") runs = std::atoi(argv[i + 1]);
    else if (key == "--nodes") nodes = std::atoi(argv[i + 1]);
    else if (key == "--program") program = argv[i + 1];
    else if (key == "--core") core = argv[i + 1];
  }
  if (program.empty() || core.empty() || !fs::exists(core)) {
    std::fprintf(stderr, "usage: %s --program veyra-automation --core mihomo [--runs N] [--nodes N]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  Desktop desktop;
  const fs::path folder = desktop.home() / "program";
  fs::create_directories(folder);
  fs::copy_file(program, folder / "veyra-automation");
  fs::copy_file(core, folder / "mihomo");
  fs::permissions(folder / "mihomo", fs::perms::owner_exec, fs::perm_options::add);
  const fs::path config = desktop.home() / ".local/share/com.veyra.desktop/mihomo/config.yaml";
  int status = 0;
  {
    WebDriver driver(desktop, (folder / "veyra-automation").string(),
                     Env{{"GSETTINGS_BACKEND", "keyfile"}, {"http_proxy", ""}, {"HTTP_PROXY", ""}, {"all_proxy", ""}});
    wait_until([&] { return driver.execute("return document.querySelectorAll('.metric-card').length") == 3; });
    // The program finds the ports and starts the core, as the page's switch does.
    const Json ports = driver.invoke("find_available_ports", {{"preferredMixedPort", 27890}, {"preferredControllerPort", 29090}});
    const int mixed = ports["value"]["mixedPort"].get<int>();
    const int controller = ports["value"]["controllerPort"].get<int>();
    const Json started = driver.invoke("start_proxy", {{"config", core_config(mixed, controller, nodes)},
                                                       {"mixedPort", mixed},
                                                       {"controllerPort", controller},
                                                       {"secret", SECRET}});
    if (!started.value("ok", false)) {
      std::fprintf(stderr, "the core did not start: %s\n", started.dump().c_str());
      desktop.print_logs();
      return 1;
    }
    // Every node read, not only the controller up.
    std::size_t entries = 0;
    const bool ready = wait_until(
        [&] {
          const Json proxies = driver.invoke(
              "mihomo_request", {{"method", "GET"}, {"path", "/proxies"}, {"controllerPort", controller}, {"secret", SECRET}});
          if (!proxies.value("ok", false) || !proxies["value"].contains("proxies")) return false;
          entries = proxies["value"]["proxies"].size();
          return entries >= static_cast<std::size_t>(nodes);
        },
        std::chrono::seconds(60));
    if (!ready) {
      std::fprintf(stderr, "the controller did not list the %d nodes (last: %zu entries)\n", nodes, entries);
      status = 1;
    } else {
      const Json result = driver.execute_async(MEASURE, Json::array({controller, SECRET, runs, nodes}));
      std::vector<double> relay, direct;
      for (const auto& sample : result["samples"]) {
        relay.push_back(sample["relayMs"].get<double>());
        direct.push_back(sample["directMs"].get<double>());
        std::printf("relay %.1f direct %.1f (%d and %d entries)\n", relay.back(), direct.back(), sample["relayNodes"].get<int>(),
                    sample["directNodes"].get<int>());
      }
      if (result.contains("error")) {
        std::fprintf(stderr, "the page's fetches failed: %s\n", result["error"].get<std::string>().c_str());
        status = 1;
      } else {
        std::printf("median: relay %.1f ms, direct %.1f ms, the relay %.1f ms above (goal: at most 30)\n", median(relay),
                    median(direct), median(relay) - median(direct));
      }
    }
    (void)driver.invoke("stop_proxy");
  }
  for (const pid_t pid : processes_with_argument(config.string())) kill(pid, SIGKILL);
  return status;
}
