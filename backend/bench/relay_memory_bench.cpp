// Measures the peak memory that one relayed controller answer costs, from the
// request to the reply text handed to the page's script context, for answers
// of 10 MB and 50 MB (or the sizes in MB given as arguments). Each size runs
// in a process of its own, with the controller in a forked child, so neither
// the other sizes nor the server's copy of the answer count. Run by hand
// (build/veyra_relay_memory_bench); no test runs it.
#include <jsc/jsc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bridge.hpp"
#include "dispatch_harness.hpp"
#include "test_server.hpp"

namespace {

// A /proxies answer of about `bytes`: nodes with their delay histories.
std::string proxies_answer(std::size_t bytes) {
  std::string json = "{\"proxies\":{";
  for (int i = 0; json.size() < bytes; ++i) {
    if (i > 0) json += ',';
    const std::string name = "节点 " + std::to_string(i);
    json += "\"" + name + "\":{\"type\":\"Shadowsocks\",\"name\":\"" + name +
            "\",\"udp\":true,\"xudp\":false,\"alive\":true,\"history\":[";
    for (int h = 0; h < 3; ++h)
      json += std::string(h > 0 ? "," : "") + "{\"time\":\"2026-12-16T11:0" + std::to_string(h) +
              ":00.123456789Z\",\"delay\":" + std::to_string((i * 7 + h) % 900) + "}";
    json += "],\"extra\":{},\"id\":\"" + std::to_string(i * 2654435761u) + "\"}";
  }
  return json + "}}";
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// Serves the answer from a forked child; gives its port and pid.
pid_t serve_answer(std::size_t bytes, int& port) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string answer = proxies_answer(bytes);
    veyra::testing::TestServer server;
    server.routes.Get("/proxies", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(answer, "application/json");
    });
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

int measure(double megabytes) {
  const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
  int port = 0;
  const pid_t server = serve_answer(bytes, port);
  if (server <= 0 || port == 0) return 2;

  veyra::testing::DispatchHarness harness;
  JSCContext* context = jsc_context_new();
  std::size_t reply_bytes = 0;
  bool answered_ok = false;
  // Warm up once on a small answer, so libraries and threads are in place.
  (void)harness.call("mihomo_request", {{"method", "GET"}, {"path", "/none"}, {"controllerPort", port}, {"secret", ""}});

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts anew from here
  const long before = status_kib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto pending =
      harness.start("mihomo_request", {{"method", "GET"}, {"path", "/proxies"}, {"controllerPort", port}, {"secret", ""}});
  harness.wait_for({&pending}, std::chrono::seconds(120));
  if (pending.answer->has_value()) {
    // What the shell does on the main thread: the reply text, then the page's string.
    const std::string reply = veyra::gtk::bridge_reply(1, std::move(**pending.answer));
    answered_ok = reply.find(R"("ok":true)") != std::string::npos;
    JSCValue* value = jsc_value_new_string(context, reply.c_str());
    reply_bytes = reply.size();
    g_object_unref(value);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kib("VmHWM");

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  g_object_unref(context);
  const double grown_mb = static_cast<double>(peak - before) * 1024.0 / 1e6;
  std::printf("answer %.1f MB: %s in %.2f s, reply %.1f MB; peak %.1f MB above %.1f MB before the call: %.1f times the answer\n",
              static_cast<double>(bytes) / 1e6, answered_ok ? "ok" : "FAILED", seconds, static_cast<double>(reply_bytes) / 1e6,
              grown_mb, static_cast<double>(before) * 1024.0 / 1e6, grown_mb / (static_cast<double>(bytes) / 1e6));
  return answered_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return measure(std::atof(argv[2]));
  const std::string self = argv[0];
  int status = 0;
  const auto run = [&](const std::string& size) {
    const std::string command = "'" + self + "' --one " + size;
    if (std::system(command.c_str()) != 0) status = 1;
  };
  if (argc > 1)
    for (int i = 1; i < argc; ++i) run(argv[i]);
  else
    for (const char* size : {"10", "50"}) run(size);
  return status;
}
