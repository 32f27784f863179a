// The stand-in core is test support, but the other tests trust what it says,
// so what it promises is checked here against a real run of it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "node_proxy.hpp"
#include "real_core.hpp"
#include "stand_in_core_fixture.hpp"
#include "temp_folder.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

using nlohmann::json;
using testing::TempFolder;
using testing::TestServer;

// A node: one of the tests' HTTP proxies, counting what is asked through it.
struct NodeServer {
  // port() is where the node's proxy listens, which the subscription lists as the node's address;
  // requests() counts the targets the proxy has recorded, so tests read it after each step and
  // compare against the checks and requests they expect.
  int port() const { return proxy.port(); }
  int requests() const { return static_cast<int>(proxy.targets().size()); }
  testing::NodeProxy proxy{testing::NodeProxy::Kind::http};
};

// Percent-encoding as the page's encodeURIComponent does it.
std::string encode_component(const std::string& text) {
  // Bytes outside the unreserved set -_.!~*'() and letters and digits become %XX in upper-case
  // hex, one byte at a time, so a multi-byte UTF-8 character yields several triplets. For ':'
  // (0x3A), c >> 4 is 3 and c & 15 is 10, giving "%3A"; '/' gives "%2F".
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    // Taking each char as unsigned char keeps isalnum's argument non-negative for bytes above
    // 0x7F.
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Builds a YAML block list with one entry per tuple (name, type, port), all at 127.0.0.1. For
// {"slow", "http", 8080} it appends a quoted name "slow", type http and port 8080. An empty vector
// leaves just "proxies:\n".
std::string node_list(const std::vector<std::tuple<std::string, std::string, int>>& nodes) {
  std::string text = "proxies:\n";
  for (const auto& [name, type, port] : nodes)
    text += "  - name: \"" + name + "\"\n    type: " + type + "\n    server: 127.0.0.1\n    port: " + std::to_string(port) + "\n";
  return text;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream truncates any earlier content and is closed at the end of the statement,
  // so a core started afterwards reads the full text.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Checks first, then polls every 50 ms for up to 200 tries, about ten seconds. It returns true as
// soon as the condition holds and false if it never does.
bool wait_until_true(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StandInCore, PrintsAVersionLine) {
  platform::LinuxProcessLauncher launcher;
  const auto run = launcher.run_captured(VEYRA_STAND_IN_CORE, {"-v"}, std::chrono::seconds(30));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_TRUE(run->standard_output.starts_with("Mihomo Meta v1.0.0-stand-in linux amd64")) << run->standard_output;
}

TEST(StandInCore, EndsWithAnErrorOnAConfigurationItCannotRead) {
  TempFolder home;
  // Each configuration must end with status 2 and a message on standard error: an empty file, one
  // with only a mixed port, a port above 65535, and a provider named ../../outside whose file
  // would land beside the home folder rather than in its providers folder.
  const std::pair<std::string, int> cases[] = {
      {"", 2},
      {"mixed-port: 7890\n", 2},
      {"mixed-port: 70000\nexternal-controller: 127.0.0.1:9090\n", 2},
      {testing::core_config_text(1, 2, "s", "http://127.0.0.1:1/", "../../outside", "http://127.0.0.1:1/"), 2},
  };
  platform::LinuxProcessLauncher launcher;
  for (const auto& [config, status] : cases) {
    // Every case overwrites the same config.yaml before its run.
    write_file(home / "config.yaml", config);
    const auto run = launcher.run_captured(VEYRA_STAND_IN_CORE, {"-d", home.path().string(), "-f", (home / "config.yaml").string()},
                                           std::chrono::seconds(30));
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, status) << config;
    EXPECT_NE(run->standard_error, "") << config;
  }
  const auto missing = launcher.run_captured(VEYRA_STAND_IN_CORE, {"-d", home.path().string(), "-f", (home / "none.yaml").string()},
                                             std::chrono::seconds(30));
  // A configuration path that does not exist also ends with 2, while an unknown flag ends with 1.
  // A launch that fails falls back to a default CapturedRun.
  EXPECT_EQ(missing.value_or(CapturedRun{}).exit_code, 2);
  const auto usage = launcher.run_captured(VEYRA_STAND_IN_CORE, {"--bogus"}, std::chrono::seconds(30));
  EXPECT_EQ(usage.value_or(CapturedRun{}).exit_code, 1);
  // The refused provider name must not have written outside.yaml one level above home, where
  // ../../outside from home/providers points.
  EXPECT_FALSE(std::filesystem::exists(home.path().parent_path() / "outside.yaml"));
}

class StandInCoreRun : public ::testing::Test {
 protected:
  void SetUp() override {
    subscription.routes.Get("/sub", [this](const httplib::Request& req, httplib::Response& res) {
      ++downloads;
      // Default list: a non-ASCII name on fast, slow, dead on a port the tests expect to refuse,
      // and an ss node pointed at fast's port.
      std::vector<std::tuple<std::string, std::string, int>> nodes = {{"节点 fast", "http", fast.port()},
                                                                      {"slow", "http", slow.port()},
                                                                      {"dead", "http", dead_port},
                                                                      {"cipher", "ss", fast.port()}};
      if (grown) nodes.emplace_back("new", "http", fast.port());
      // Later flags override earlier ones: emptied beats dead_only, which beats grown.
      if (dead_only) nodes = {{"dead", "http", dead_port}};
      if (emptied) nodes.clear();
      // Only token=1 gets the nodes, and the configured URL carries it; any other token gets an
      // empty list.
      res.set_content(req.get_param_value("token") == "1" ? node_list(nodes) : "proxies: []\n", "text/yaml");
    });
    subscription.start();
    // Any path answers 204, so both /generate_204 and the /anything requests of the proxy tests
    // succeed.
    check.routes.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    check.start();
    // The core writes its copy of the list as providers/sub-1.yaml, read back in the loading test.
    std::filesystem::create_directories(home / "providers");
    write_file(home / "config.yaml",
               testing::core_config_text(mixed_port, controller_port, secret, subscription.url("/sub?token=1"), "sub-1",
                                         check.url("/generate_204")));
    core = std::make_unique<testing::StandInCore>(home.path(), home / "config.yaml");
    ASSERT_NE(core->child(), nullptr);
    // Everything after this point relies on the controller answering with this secret.
    ASSERT_TRUE(testing::wait_for_controller(controller_port, secret));
  }

  json get(const std::string& path) {
    auto client = testing::controller_client(controller_port, secret);
    const auto answer = client.Get(path);
    // A failed request or any status other than 200 yields the string "failed", which matches no
    // expected object.
    if (!answer || answer->status != 200) return json("failed");
    return json::parse(answer->body);
  }
  int status(const std::string& method, const std::string& path, const std::string& body = "", const std::string& token = "") {
    // An empty token means the fixture's secret; tests pass another token to see it refused. Only
    // PUT and GET are sent, and -1 means no answer at all.
    auto client = testing::controller_client(controller_port, token.empty() ? secret : token);
    const auto answer = method == "PUT" ? client.Put(path, body, "application/json") : client.Get(path);
    return answer ? answer->status : -1;
  }

  NodeServer fast;
  NodeServer slow;
  int dead_port = testing::closed_port();
  std::atomic<int> downloads{0};
  std::atomic<bool> grown{false};
  std::atomic<bool> dead_only{false};
  std::atomic<bool> emptied{false};
  TestServer subscription;
  TestServer check;
  TempFolder home;
  int mixed_port = testing::closed_port();
  int controller_port = testing::closed_port();
  std::string secret = "0f8c3a52-secret";
  // Declared last, so it is destroyed first: the core stops before the servers and the home folder
  // go away.
  std::unique_ptr<testing::StandInCore> core;
};

TEST_F(StandInCoreRun, EveryRequestNeedsTheSecret) {
  EXPECT_EQ(status("GET", "/version", "", "wrong"), 401);
  httplib::Client bare("127.0.0.1", controller_port);
  // A client with no secret at all is refused just like a wrong one.
  EXPECT_EQ(bare.Get("/proxies")->status, 401);
  EXPECT_EQ(status("GET", "/version"), 200);
}

TEST_F(StandInCoreRun, LoadsTheSubscriptionIntoTheProviderAndTheGroup) {
  // Exactly one download happened during start.
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(read_file(home / "providers" / "sub-1.yaml").substr(0, 9), "proxies:\n");
  const auto proxies = get("/proxies")["proxies"];
  // Members keep the subscription's order, and the first becomes the choice.
  EXPECT_EQ(proxies["VEYRA"]["all"], json({"节点 fast", "slow", "dead", "cipher"}));
  EXPECT_EQ(proxies["VEYRA"]["now"], "节点 fast");
  // The core's shapes: adapter type names, delays only in the histories,
  // after the check the core runs at start; its outlets beside the group.
  EXPECT_EQ(proxies["slow"]["type"], "Http");
  EXPECT_EQ(proxies["cipher"]["type"], "Shadowsocks");
  EXPECT_FALSE(proxies["slow"].contains("delay"));
  ASSERT_EQ(proxies["slow"]["history"].size(), 1u);
  EXPECT_GE(proxies["slow"]["history"][0]["delay"], 1);
  EXPECT_EQ(proxies["slow"]["extra"][check.url("/generate_204")]["alive"], true);
  EXPECT_EQ(proxies["dead"]["alive"], false);
  EXPECT_EQ(proxies["dead"]["history"][0]["delay"], 0);
  for (const char* outlet : {"COMPATIBLE", "PASS", "REJECT-DROP", "DIRECT", "REJECT", "GLOBAL"})
    EXPECT_TRUE(proxies.contains(outlet)) << outlet;
  EXPECT_EQ(proxies["GLOBAL"]["all"], json({"DIRECT", "REJECT", "VEYRA"}));
  // Only one request reached fast's proxy at start, though cipher points at the same port.
  EXPECT_EQ(fast.requests(), 1);
  const auto provider = get("/providers/proxies/active");
  ASSERT_EQ(provider["proxies"].size(), 4u);
  EXPECT_EQ(provider["proxies"][3]["name"], "cipher");
  // The provider is reached as "active", and any other provider name is 404.
  EXPECT_EQ(status("GET", "/providers/proxies/other"), 404);
}

TEST_F(StandInCoreRun, GroupDelayMeasuresEachNodeThroughItself) {
  const auto delays = get("/group/VEYRA/delay?url=" + encode_component(check.url("/generate_204")) + "&timeout=2000");
  ASSERT_TRUE(delays.is_object()) << delays;
  EXPECT_GE(delays.value("节点 fast", 0), 1);
  EXPECT_GE(delays.value("slow", 0), 1);
  // Nodes that fail, and the ss node, are left out of the result rather than given zero.
  EXPECT_FALSE(delays.contains("dead"));
  EXPECT_FALSE(delays.contains("cipher"));
  // One request each at start, one for the test.
  EXPECT_EQ(fast.requests(), 2);
  EXPECT_EQ(slow.requests(), 2);
  const auto proxies = get("/proxies")["proxies"];
  EXPECT_EQ(proxies["dead"]["alive"], false);
  const auto& measured = proxies["slow"]["extra"][check.url("/generate_204")];
  EXPECT_EQ(measured["alive"], true);
  // The test's result is also the newest entry in that URL's history.
  EXPECT_EQ(measured["history"].back()["delay"], delays["slow"]);
  // Every measurement lands in the history too, the start's and the test's.
  EXPECT_EQ(proxies["slow"]["history"].size(), 2u);
  // Without a url parameter the request is refused with 400.
  EXPECT_EQ(status("GET", "/group/VEYRA/delay?timeout=100"), 400);
}

TEST_F(StandInCoreRun, HealthCheckUsesTheConfiguredAddress) {
  EXPECT_EQ(status("GET", "/providers/proxies/active/healthcheck"), 204);
  // Two requests through fast: the start check and the health check. Index 1 is slow, whose
  // history gains a second entry.
  EXPECT_EQ(fast.requests(), 2);
  const auto provider = get("/providers/proxies/active");
  EXPECT_EQ(provider["proxies"][1]["history"].size(), 2u);
  EXPECT_GE(provider["proxies"][1]["history"][1]["delay"], 1);
}

TEST_F(StandInCoreRun, ChoosingAMemberAndProxyingThroughIt) {
  EXPECT_EQ(status("PUT", "/proxies/VEYRA", R"({"name":"slow"})"), 204);
  EXPECT_EQ(get("/proxies")["proxies"]["VEYRA"]["now"], "slow");
  // An unknown member and a body without "name" are both 400 and leave the choice unchanged.
  EXPECT_EQ(status("PUT", "/proxies/VEYRA", R"({"name":"nowhere"})"), 400);
  EXPECT_EQ(status("PUT", "/proxies/VEYRA", R"({"nam":"slow"})"), 400);
  EXPECT_EQ(get("/proxies")["proxies"]["VEYRA"]["now"], "slow");

  httplib::Client through("127.0.0.1", mixed_port);
  through.set_read_timeout(5);
  // An absolute URL sent to the mixed port makes it act as an HTTP proxy; the check server's 204
  // proves the request arrived.
  const auto answer = through.Get(check.url("/anything"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  // Two through slow (start check, this request) and none beyond the start check through fast.
  EXPECT_EQ(slow.requests(), 2);
  EXPECT_EQ(fast.requests(), 1);
}

TEST_F(StandInCoreRun, AGroupTestWhereEveryNodeFailsIsAGatewayTimeout) {
  dead_only = true;
  // The update download now returns only the dead node.
  EXPECT_EQ(status("PUT", "/providers/proxies/active"), 204);
  auto client = testing::controller_client(controller_port, secret);
  const auto answer = client.Get("/group/VEYRA/delay?url=" + encode_component(check.url("/generate_204")) + "&timeout=500");
  ASSERT_TRUE(answer);
  // A group test where no node answers is 504 with this exact body.
  EXPECT_EQ(answer->status, 504);
  EXPECT_EQ(answer->body, "{\"message\":\"get delay: all proxies timeout\"}\n");
}

TEST_F(StandInCoreRun, TheMixedPortTunnelsThroughTheChosenNode) {
  EXPECT_EQ(status("PUT", "/proxies/VEYRA", R"({"name":"slow"})"), 204);
  const int before = slow.requests();
  // An https address goes through the proxy as a CONNECT tunnel; the check
  // server speaks plain HTTP, so the tunnel is proven by the target it reached.
  httplib::SSLClient secure("127.0.0.1", check.port());
  secure.set_proxy("127.0.0.1", mixed_port);
  secure.set_connection_timeout(3);
  (void)secure.Get("/anything");
  const auto targets = slow.proxy.targets();
  ASSERT_GT(slow.requests(), before);
  EXPECT_EQ(targets.back(), "127.0.0.1:" + std::to_string(check.port()));
  EXPECT_EQ(fast.requests(), 1);
}

TEST_F(StandInCoreRun, ARestartKeepsTheChoiceAndAFreshCopyOfTheList) {
  EXPECT_EQ(status("PUT", "/proxies/VEYRA", R"({"name":"slow"})"), 204);
  // The old process is stopped first so the new one can bind the same ports.
  core.reset();
  core = std::make_unique<testing::StandInCore>(home.path(), home / "config.yaml");
  ASSERT_TRUE(testing::wait_for_controller(controller_port, secret));
  // The choice made before the restart survives it.
  EXPECT_EQ(get("/proxies")["proxies"]["VEYRA"]["now"], "slow");
  // The copy is younger than the interval (3600 s): no download at this start.
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(get("/proxies")["proxies"]["VEYRA"]["all"].size(), 4u);
}

TEST_F(StandInCoreRun, UpdatingTheProviderDownloadsAgain) {
  grown = true;
  EXPECT_EQ(status("PUT", "/providers/proxies/active"), 204);
  // The update fetches the list again, now with the fifth node.
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(get("/proxies")["proxies"]["VEYRA"]["all"].size(), 5u);
}

TEST_F(StandInCoreRun, AProviderWithoutNodesLeavesTheCorePlaceholderInTheGroup) {
  emptied = true;
  EXPECT_EQ(status("PUT", "/providers/proxies/active"), 204);
  const auto proxies = get("/proxies")["proxies"];
  // With no nodes the group holds only COMPATIBLE, which is also chosen and reports delay 1.
  EXPECT_EQ(proxies["VEYRA"]["all"], json({"COMPATIBLE"}));
  EXPECT_EQ(proxies["VEYRA"]["now"], "COMPATIBLE");
  EXPECT_EQ(proxies["COMPATIBLE"]["type"], "Compatible");
  EXPECT_EQ(get("/group/VEYRA/delay?url=" + encode_component(check.url("/generate_204")) + "&timeout=500"),
            json({{"COMPATIBLE", 1}}));
}

// The other tests trust the stand-in to answer as the real core does: both
// run the same configuration and node list here, and their answers are held
// side by side. (Where the stand-in cannot follow, a node type it cannot
// speak, the subscription has none.)
TEST(StandInCoreShapes, AnswerAsTheRealCoreDoes) {
  // Binds real_core, the program started for the real run below.
  VEYRA_REQUIRE_REAL_CORE(real_core);
  TestServer check;
  check.routes.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  check.start();
  testing::NodeProxy node(testing::NodeProxy::Kind::http);
  const int dead = testing::closed_port();
  TestServer subscription;
  const std::string list =
      "proxies:\n"
      "  - {name: ok, type: http, server: 127.0.0.1, port: " +
      std::to_string(node.port()) +
      "}\n"
      "  - {name: dead, type: http, server: 127.0.0.1, port: " +
      std::to_string(dead) + "}\n";
  // The handler reads list by reference, so it must stay alive while the server can answer.
  subscription.routes.Get("/sub", [&](const httplib::Request&, httplib::Response& res) { res.set_content(list, "text/yaml"); });
  subscription.start();

  struct Run {
    TempFolder home;
    int controller = testing::closed_port();
    std::unique_ptr<testing::StandInCore> core;
    json get(const std::string& path) const {
      auto client = testing::controller_client(controller, "s");
      const auto answer = client.Get(path);
      // Parsing with exceptions off turns a non-JSON body into a discarded value, so the raw text
      // is kept too for exact comparisons.
      return answer ? json{{"status", answer->status}, {"body", json::parse(answer->body, nullptr, false)}, {"text", answer->body}}
                    : json("failed");
    }
  };
  Run real, stand_in;
  const std::string yaml_list =
      "proxies:\n  - name: ok\n    type: http\n    server: 127.0.0.1\n    port: " + std::to_string(node.port()) +
      "\n  - name: dead\n    type: http\n    server: 127.0.0.1\n    port: " + std::to_string(dead) + "\n";
  // The stand-in reads block lists only; the real core takes either form.
  subscription.routes.Get("/block",
                          [&](const httplib::Request&, httplib::Response& res) { res.set_content(yaml_list, "text/yaml"); });
  // Each run has its own home, controller port and secret "s"; only the subscription path and the
  // program differ.
  for (auto* run : {&real, &stand_in}) {
    write_file(run->home / "config.yaml",
               testing::core_config_text(testing::closed_port(), run->controller, "s",
                                         subscription.url(run == &real ? "/sub" : "/block"), "sub-1", check.url("/generate_204")));
    run->core = std::make_unique<testing::StandInCore>(run->home.path(), run->home / "config.yaml",
                                                       run == &real ? real_core : VEYRA_STAND_IN_CORE);
    ASSERT_TRUE(testing::wait_for_controller(run->controller, "s"));
  }
  // The real core checks its nodes at start while its controller already answers.
  ASSERT_TRUE(wait_until_true([&] {
    json proxies = real.get("/proxies")["body"]["proxies"];
    return proxies.contains("dead") && !proxies["dead"]["history"].empty() && !proxies["ok"]["history"].empty();
  }));

  json real_proxies = real.get("/proxies")["body"]["proxies"];
  json stand_in_proxies = stand_in.get("/proxies")["body"]["proxies"];
  std::vector<std::string> real_names, stand_in_names;
  // nlohmann::json keeps object keys sorted, so these lists compare the sets of names rather than
  // each core's order.
  for (const auto& [name, entry] : real_proxies.items()) real_names.push_back(name);
  for (const auto& [name, entry] : stand_in_proxies.items()) stand_in_names.push_back(name);
  EXPECT_EQ(stand_in_names, real_names);
  for (const char* group : {"VEYRA", "GLOBAL"}) {
    EXPECT_EQ(stand_in_proxies[group]["all"], real_proxies[group]["all"]) << group;
    EXPECT_EQ(stand_in_proxies[group]["now"], real_proxies[group]["now"]) << group;
  }
  // Per node: type, alive, whether a top-level delay exists, history length, and per check URL the
  // same.
  for (const auto& name : real_names) {
    json want = real_proxies[name];
    json got = stand_in_proxies[name];
    EXPECT_EQ(got["type"], want["type"]) << name;
    EXPECT_EQ(got["alive"], want["alive"]) << name;
    EXPECT_EQ(got.contains("delay"), want.contains("delay")) << name;
    EXPECT_EQ(got["history"].size(), want["history"].size()) << name;
    for (const auto& [url, results] : want["extra"].items()) {
      EXPECT_EQ(got["extra"][url]["alive"], results["alive"]) << name << " " << url;
      EXPECT_EQ(got["extra"][url]["history"].size(), results["history"].size()) << name << " " << url;
    }
    EXPECT_EQ(got["extra"].size(), want["extra"].size()) << name;
  }

  const std::string test = "/group/VEYRA/delay?url=" + encode_component(check.url("/generate_204")) + "&timeout=2000";
  json real_delays = real.get(test);
  json stand_in_delays = stand_in.get(test);
  EXPECT_EQ(stand_in_delays["status"], real_delays["status"]);
  // Only the number of entries is compared, since the delays themselves vary.
  EXPECT_EQ(stand_in_delays["body"].size(), real_delays["body"].size());
  EXPECT_TRUE(stand_in_delays["body"].contains("ok")) << stand_in_delays.dump();

  // Every node failing, and an unknown path: the same status and the same text.
  const std::string failing = "/group/VEYRA/delay?url=" + encode_component("http://127.0.0.1:" + std::to_string(dead) + "/") +
                              "&timeout=1000";
  // Along with an unknown provider, the status and the exact text must match.
  for (const std::string& path : {failing, std::string("/providers/proxies/none")}) {
    json want = real.get(path);
    json got = stand_in.get(path);
    EXPECT_EQ(got["status"], want["status"]) << path;
    EXPECT_EQ(got["text"], want["text"]) << path;
  }
}

}  // namespace
}  // namespace veyra
