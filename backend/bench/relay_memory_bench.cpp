// Measures the peak memory that relayed controller answers cost, from the
// request to the reply text handed to the page's script context, for answers
// of several shapes, each of 16 MiB unless a size in MB is given. The relay
// reads up to 64 MiB, but holds every copy of its answers under way within
// one budget of 192 MiB: the largest answers of the shapes whose copies grow
// (fffd, three at once) are refused, and the bench says so:
//
//   proxies   a /proxies answer: nodes with their delay histories
//   numbers   one array of small numbers
//   object    one object of millions of members, its keys in reverse order
//   repeated  one object of 13 million members that all have the same key
//   fffd      one string of 0xFF bytes, each of which becomes U+FFFD (3 bytes)
//   three     three object answers under way at once
//
//   veyra_relay_memory_bench [--size MB] [shape ...]
//
// Each shape runs in a process of its own, with the controller in a forked
// child, so neither the other shapes nor the server's copy of the answer
// count. Prints one line per shape with the peak's factor over the answers'
// size. Run by hand (build/veyra_relay_memory_bench); no test runs it.
#include <jsc/jsc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "dispatch_harness.hpp"
#include "test_server.hpp"

namespace {

constexpr std::size_t DEFAULT_ANSWER = std::size_t{16} * 1024 * 1024;

// Pads an answer with blanks to exactly `bytes` (JSON white space at its end).
std::string padded(std::string json, std::size_t bytes) {
  if (json.size() < bytes) json.append(bytes - json.size(), ' ');
  return json;
}

std::string proxies_answer(std::size_t bytes) {
  std::string json = "{\"proxies\":{";
  const std::size_t room = bytes - 300;
  for (int i = 0; json.size() < room; ++i) {
    if (i > 0) json += ',';
    const std::string name = "节点 " + std::to_string(i);
    json += "\"" + name + "\":{\"type\":\"Shadowsocks\",\"name\":\"" + name +
            "\",\"udp\":true,\"xudp\":false,\"alive\":true,\"history\":[";
    for (int h = 0; h < 3; ++h)
      json += std::string(h > 0 ? "," : "") + "{\"time\":\"2026-12-16T11:0" + std::to_string(h) +
              ":00.123456789Z\",\"delay\":" + std::to_string((i * 7 + h) % 900) + "}";
    json += "],\"extra\":{},\"id\":\"" + std::to_string(i * 2654435761u) + "\"}";
  }
  return padded(json + "}}", bytes);
}

std::string numbers_answer(std::size_t bytes) {
  std::string json = "[";
  for (int i = 0; json.size() + 8 < bytes; ++i) json += std::to_string(i % 1000) + ",";
  json += "0]";
  return padded(json, bytes);
}

// Distinct keys of four letters, written from the last to the first, so the
// relay must sort every member.
std::string object_answer(std::size_t bytes) {
  constexpr char LETTERS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr int COUNT = 62 * 62 * 62 * 62;
  std::string json = "{";
  for (int i = COUNT - 1; i >= 0 && json.size() + 20 < bytes; --i) {
    json += '"';
    for (int n = i, d = 0; d < 4; ++d, n /= 62) json += LETTERS[n % 62];
    json += "\":0,";
  }
  json += "\"\":0}";
  return padded(json, bytes);
}

std::string repeated_answer(std::size_t bytes) {
  std::string json = "{";
  while (json.size() + 8 < bytes) json += "\"\":0,";
  json += "\"\":1}";
  return padded(json, bytes);
}

std::string fffd_answer(std::size_t bytes) { return "\"" + std::string(bytes - 2, '\xFF') + "\""; }

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// Serves the answer from a forked child; gives its port and pid.
pid_t serve_answer(const std::string& shape, std::size_t bytes, int& port) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string answer = shape == "proxies"    ? proxies_answer(bytes)
                               : shape == "numbers"  ? numbers_answer(bytes)
                               : shape == "fffd"     ? fffd_answer(bytes)
                               : shape == "repeated" ? repeated_answer(bytes)
                                                     : object_answer(bytes);
    veyra::testing::TestServer server;
    server.routes.Get(
        "/answer", [&](const httplib::Request&, httplib::Response& response) { response.set_content(answer, "application/json"); });
    server.start();
    const int listening = server.port();
    (void)::write(pipe_ends[1], &listening, sizeof listening);
    ::pause();
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  if (::read(pipe_ends[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(pipe_ends[0]);
  return child;
}

int measure(const std::string& shape, std::size_t bytes) {
  const int answers = shape == "three" ? 3 : 1;
  int port = 0;
  const pid_t server = serve_answer(shape, bytes, port);
  if (server <= 0 || port == 0) return 2;

  veyra::testing::DispatchHarness harness;
  JSCContext* context = jsc_context_new();
  const veyra::Json args = {{"method", "GET"}, {"path", "/answer"}, {"controllerPort", port}, {"secret", ""}};
  // Warm up once on a small answer, so libraries and threads are in place.
  (void)harness.call("mihomo_request", {{"method", "GET"}, {"path", "/none"}, {"controllerPort", port}, {"secret", ""}});

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts anew from here
  const long before = status_kib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  std::vector<veyra::testing::DispatchHarness::Pending> calls;
  for (int i = 0; i < answers; ++i) calls.push_back(harness.start("mihomo_request", args));
  std::vector<const veyra::testing::DispatchHarness::Pending*> waiting;
  for (const auto& call : calls) waiting.push_back(&call);
  harness.wait_for(waiting, std::chrono::seconds(120));
  int ok = 0;
  std::size_t reply_bytes = 0;
  std::string failure;
  for (auto& call : calls) {
    if (!call.answer->has_value()) {
      failure = "no answer";
      continue;
    }
    if (!call.answer->value().has_value()) {
      failure = call.answer->value().error().substr(0, 200);
      continue;
    }
    // What the shell does on the main thread: the reply text, then the string
    // WebKit makes of it for the page (here in a script context of our own).
    const std::string reply = veyra::gtk::bridge_reply(1, std::move(**call.answer));
    *call.answer = std::nullopt;
    JSCValue* value = jsc_value_new_string(context, reply.c_str());
    reply_bytes += reply.size();
    g_object_unref(value);
    ok += reply.find(R"("ok":true)") != std::string::npos ? 1 : 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kib("VmHWM");

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  g_object_unref(context);
  const double answer_mb = static_cast<double>(bytes) * answers / 1e6;
  const double grown_mb = static_cast<double>(peak - before) * 1024.0 / 1e6;
  // A peak of answers that were not all relayed is no figure of the relay's.
  if (ok != answers) {
    std::printf("%-8s %d x %.1f MB: FAILED (%d of %d relayed) %s\n", shape.c_str(), answers, static_cast<double>(bytes) / 1e6, ok,
                answers, failure.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("%-8s %d x %.1f MB: ok in %.2f s, replies %.1f MB; peak %.1f MB above %.1f MB before: %.1f times the answers\n",
              shape.c_str(), answers, static_cast<double>(bytes) / 1e6, seconds, static_cast<double>(reply_bytes) / 1e6, grown_mb,
              static_cast<double>(before) * 1024.0 / 1e6, grown_mb / answer_mb);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--one")
    return measure(argv[2], static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10)));
  const std::string self = argv[0];
  std::size_t bytes = DEFAULT_ANSWER;
  std::vector<std::string> shapes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) bytes = static_cast<std::size_t>(std::atof(argv[++i]) * 1e6);
    else shapes.push_back(arg);
  }
  if (shapes.empty()) shapes = {"proxies", "numbers", "object", "repeated", "fffd", "three"};
  int status = 0;
  for (const auto& shape : shapes) {
    const std::string command = "'" + self + "' --one " + shape + " " + std::to_string(bytes);
    if (std::system(command.c_str()) != 0) status = 1;
  }
  return status;
}
