// Measures the HTTP work's costs on this machine: counting a large node list,
// decoding a large legacy-encoded body, and relaying a large controller answer
// over the loopback. Run by hand (build/veyra_http_bench); no test runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "controller_relay.hpp"
#include "subscription_metadata.hpp"
#include "test_server.hpp"
#include "text_decoding.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class Work>
double median_ms(int runs, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string node_list(int nodes) {
  std::string text = "proxies:\n";
  for (int i = 0; i < nodes; ++i)
    text += "  - name: \"节点 " + std::to_string(i) + "\"\n    type: ss\n    server: 198.51.100.1\n    port: 8388\n";
  return text;
}

std::string proxies_answer(int proxies) {
  std::string json = "{\"proxies\":{";
  for (int i = 0; i < proxies; ++i) {
    if (i > 0) json += ',';
    json += "\"node-" + std::to_string(i) + "\":{\"type\":\"Shadowsocks\",\"history\":[{\"delay\":" + std::to_string(i % 500) +
            "}],\"name\":\"node-" + std::to_string(i) + "\",\"udp\":true}";
  }
  return json + "}}";
}

}  // namespace

int main() {
  // Each figure is printed only for work that was done: a count that missed
  // nodes, a decoding that lost characters or a relay call that failed
  // measured something else.
  constexpr std::uint32_t NODES = 100'000;
  const std::string list = node_list(NODES);
  std::uint32_t counted = 0;
  const double count_ms = median_ms(5, [&] { counted = veyra::count_nodes(list); });
  if (counted != NODES) {
    std::fprintf(stderr, "count_nodes counted %u of %u nodes\n", counted, NODES);
    return 1;
  }
  std::printf("count_nodes: %.1f MB, %u nodes: %.1f ms\n", static_cast<double>(list.size()) / 1e6, counted, count_ms);

  std::string gbk, text;
  while (gbk.size() < 8'000'000) {
    gbk += "name: \xD6\xD0\xCE\xC4\xBD\xDA\xB5\xE3\n";
    text += "name: 中文节点\n";
  }
  std::string decoded;
  const double decode_ms = median_ms(5, [&] { decoded = veyra::decode_body_text(gbk, "text/plain; charset=gbk"); });
  if (decoded != text) {
    std::fprintf(stderr, "decode_body_text did not give the GBK text back\n");
    return 1;
  }
  std::printf("decode_body_text: %.1f MB of GBK: %.1f ms\n", static_cast<double>(gbk.size()) / 1e6, decode_ms);

  veyra::testing::TestServer controller;
  const std::string answer = proxies_answer(5'000);
  controller.routes.Get(
      "/proxies", [&](const httplib::Request&, httplib::Response& response) { response.set_content(answer, "application/json"); });
  controller.start();
  const auto port = static_cast<std::uint16_t>(controller.port());
  std::string failure;
  const double relay_ms = median_ms(20, [&] {
    const auto relayed = veyra::mihomo_request({"GET", "/proxies", std::nullopt, port, "secret"});
    if (!relayed) failure = relayed.error();
    else if (relayed->text.size() != answer.size()) failure = "the relayed answer is not the whole answer";
  });
  if (!failure.empty()) {
    std::fprintf(stderr, "mihomo_request failed: %s\n", failure.c_str());
    return 1;
  }
  std::printf("mihomo_request: %.1f MB answer over 127.0.0.1: %.1f ms\n", static_cast<double>(answer.size()) / 1e6, relay_ms);
  return 0;
}
