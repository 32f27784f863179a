#include "ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "fake_shell.hpp"
#include "linux/linux_port_probe.hpp"
#include "linux/linux_processes.hpp"
#include "real_core.hpp"
#include "records.hpp"
#include "reserved_ports.hpp"
#include "serial_lane.hpp"
#include "stand_in_core_fixture.hpp"
#include "task_runner.hpp"
#include "temp_folder.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

// Answers from a set of taken ports and records every port it was asked about.
class FakeProbe final : public PortProbe {
 public:
  std::set<std::uint32_t> taken;
  std::vector<std::uint32_t> tried;
  bool can_listen(std::uint16_t port) override {
    tried.push_back(port);
    return !taken.contains(port);
  }
};

std::set<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::set<std::uint32_t> ports;
  for (auto p = from; p < to; ++p) ports.insert(p);
  return ports;
}

struct SearchCase {
  const char* name;
  std::uint16_t start;
  std::set<std::uint32_t> taken;
  std::optional<std::uint16_t> found;
  std::uint32_t first_tried;
  std::size_t tries;
};

TEST(FindAvailablePort, SearchesUpwardWithinTheSpan) {
  const SearchCase cases[] = {
      {"free start", 7890, {}, 7890, 7890, 1},
      {"start taken", 7890, {7890}, 7891, 7890, 2},
      {"all but the last taken", 7890, range(7890, 7989), 7989, 7890, 100},
      {"all 100 taken", 7890, range(7890, 7990), std::nullopt, 7890, 100},
      {"near the top", 65500, range(65500, 65535), std::nullopt, 65500, 35},
      {"last port before 65535", 65500, range(65500, 65534), 65534, 65500, 35},
      {"65535 is never tried", 65535, {}, std::nullopt, 0, 0},
      {"zero is never tried", 0, {}, 1, 1, 1},
      {"zero: the span still ends at 100", 0, range(1, 100), std::nullopt, 1, 99},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    probe.taken = c.taken;
    const auto port = find_available_port(probe, c.start);
    ASSERT_EQ(port.has_value(), c.found.has_value()) << c.name;
    if (c.found) {
      EXPECT_EQ(*port, *c.found) << c.name;
    } else {
      EXPECT_EQ(port.error(), "未找到可用端口，起始端口：" + std::to_string(c.start)) << c.name;
    }
    ASSERT_EQ(probe.tried.size(), c.tries) << c.name;
    if (c.tries > 0) {
      EXPECT_EQ(probe.tried.front(), c.first_tried) << c.name;
      for (std::size_t i = 1; i < probe.tried.size(); ++i) EXPECT_EQ(probe.tried[i], probe.tried[i - 1] + 1) << c.name;
      EXPECT_LT(probe.tried.back(), 65535u) << c.name;
    }
  }
}

TEST(FindAvailablePorts, TwoIndependentSearches) {
  FakeProbe probe;
  probe.taken = {7890, 9090, 9091};
  const auto ports = find_available_ports(probe, 7890, 9090);
  ASSERT_TRUE(ports.has_value()) << ports.error();
  EXPECT_EQ(ports->mixed_port, 7891);
  EXPECT_EQ(ports->controller_port, 9092);
  EXPECT_EQ(*write_compact_json(available_ports_json(*ports)), R"({"mixedPort":7891,"controllerPort":9092})");

  FakeProbe same;
  const auto equal = find_available_ports(same, 9090, 9090);
  ASSERT_TRUE(equal.has_value());
  EXPECT_EQ(equal->mixed_port, 9090);
  EXPECT_EQ(equal->controller_port, 9090);
}

// A saved port of 0 is no preference, never the port the desktop is pointed at.
TEST(FindAvailablePorts, APreferenceOfZeroSearchesFromTheDefault) {
  struct Case {
    const char* name;
    std::uint16_t mixed, controller;
    std::set<std::uint32_t> taken;
    std::uint16_t found_mixed, found_controller;
  };
  const Case cases[] = {
      {"both none", 0, 0, {}, 7890, 9090},
      {"mixed none, its default taken", 0, 9095, {7890}, 7891, 9095},
      {"controller none", 7000, 0, {}, 7000, 9090},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    probe.taken = c.taken;
    const auto ports = find_available_ports(probe, c.mixed, c.controller);
    ASSERT_TRUE(ports.has_value()) << c.name << ": " << ports.error();
    EXPECT_EQ(ports->mixed_port, c.found_mixed) << c.name;
    EXPECT_EQ(ports->controller_port, c.found_controller) << c.name;
    EXPECT_EQ(std::count(probe.tried.begin(), probe.tried.end(), 0u), 0) << c.name;
  }
}

TEST(FindAvailablePorts, AFailedMixedSearchSkipsTheController) {
  FakeProbe probe;
  probe.taken = range(7890, 7990);
  const auto ports = find_available_ports(probe, 7890, 9090);
  ASSERT_FALSE(ports.has_value());
  EXPECT_EQ(ports.error(), "未找到可用端口，起始端口：7890");
  EXPECT_EQ(probe.tried.size(), 100u);

  FakeProbe controller_fails;
  const auto late = find_available_ports(controller_fails, 7890, 65535);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "未找到可用端口，起始端口：65535");
}

// A socket that holds a local port the way another program would.
class HeldPort {
 public:
  HeldPort(std::uint32_t address, std::uint16_t port, bool listen, bool reuse_address = false)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int on = 1;
    if (reuse_address) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (!listen || ::listen(fd_, 1) == 0);
  }
  ~HeldPort() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// `count` consecutive ports that no socket holds, not even in TIME_WAIT (a
// plain bind without address reuse succeeds on each), reserved for the test's
// whole life: a run merely found free could be taken by a test beside it
// before this one binds it.
testing::ReservedPorts free_run(int count) { return testing::ReservedPorts(count); }

std::uint16_t first_of(const testing::ReservedPorts& ports) { return static_cast<std::uint16_t>(ports.first()); }

TEST(LinuxPortProbe, PortsHeldByOtherSocketsAreSkipped) {
  platform::LinuxPortProbe probe;
  const auto reserved = free_run(6);
  const std::uint16_t base = first_of(reserved);
  {
    HeldPort loopback_listener(INADDR_LOOPBACK, base, true);
    HeldPort any_address(INADDR_ANY, static_cast<std::uint16_t>(base + 1), true);
    HeldPort bound_only(INADDR_LOOPBACK, static_cast<std::uint16_t>(base + 2), false);
    // The core's own listeners allow address reuse; listening, they still hold the port.
    HeldPort reusing_listener(INADDR_LOOPBACK, static_cast<std::uint16_t>(base + 3), true, true);
    ASSERT_TRUE(loopback_listener.bound() && any_address.bound() && bound_only.bound() && reusing_listener.bound());
    const auto port = find_available_port(probe, base);
    ASSERT_TRUE(port.has_value()) << port.error();
    EXPECT_EQ(*port, base + 4);
  }
  // The probe holds nothing: the same search finds the start port again.
  EXPECT_EQ(find_available_port(probe, base).value_or(0), base);
  EXPECT_EQ(find_available_port(probe, base).value_or(0), base);
}

// The TCP states of the sockets on 127.0.0.1:`port`, from /proc/net/tcp (as
// hexadecimal codes: 06 TIME_WAIT, 0A LISTEN).
std::multiset<std::string> local_states(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::multiset<std::string> states;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted) states.insert(state);
  }
  return states;
}

// Waits up to a second until a socket on 127.0.0.1:`port` is in `state`.
bool wait_for_state(std::uint16_t port, const std::string& state) {
  for (int i = 0; i < 200; ++i) {
    if (local_states(port).contains(state)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Leaves `port` the way a stopped core leaves its mixed port after serving:
// no listener any more, and a connection that the listening side closed
// first, so its end of it waits out TIME_WAIT on that port. Like the core's
// listeners (Go allows address reuse on every one), this one allows reuse,
// and the connections it accepts inherit that.
bool leave_time_wait(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
      ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(listener);
    ::close(client);
    return false;
  }
  const int served = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ::close(served);
  char byte;
  (void)::read(client, &byte, 1);  // the end of the stream
  ::close(client);
  for (int i = 0; i < 200; ++i) {
    if (local_states(port) == std::multiset<std::string>{"06"}) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(LinuxPortProbe, APortWithOnlyTimeWaitConnectionsIsFree) {
  platform::LinuxPortProbe probe;
  const auto reserved = free_run(2);
  const std::uint16_t base = first_of(reserved);
  ASSERT_TRUE(leave_time_wait(base)) << "no TIME_WAIT on port " << base;
  ASSERT_TRUE(leave_time_wait(static_cast<std::uint16_t>(base + 1)));
  HeldPort listener_again(INADDR_LOOPBACK, static_cast<std::uint16_t>(base + 1), true, true);
  ASSERT_TRUE(listener_again.bound()) << "a listener that allows reuse takes a port in TIME_WAIT";

  EXPECT_TRUE(probe.can_listen(base));
  EXPECT_FALSE(probe.can_listen(static_cast<std::uint16_t>(base + 1))) << "something listens there again";
  EXPECT_EQ(find_available_port(probe, base).value_or(0), base) << "a quick off and on keeps the port";
}

// What a user does: the proxy switched off and at once on again. The core
// just stopped leaves its mixed port to connections in TIME_WAIT, and the
// next search must take that port again rather than move on and save the
// next one for good.
TEST(LinuxPortProbe, TheRealCoresMixedPortIsFreeRightAfterTheCoreStops) {
  VEYRA_REQUIRE_REAL_CORE(core);
  platform::LinuxPortProbe probe;
  testing::TestServer subscription;
  subscription.routes.Get("/sub", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("proxies:\n  - name: one\n    type: http\n    server: 127.0.0.1\n    port: 1\n", "text/yaml");
  });
  subscription.start();
  const auto reserved = free_run(1);
  const std::uint16_t mixed = first_of(reserved);
  const int controller = testing::closed_port();
  testing::TempFolder home;
  const auto config = home / "config.yaml";
  testing::write_file(config, testing::core_config_text(mixed, controller, "s", subscription.url("/sub"), "sub",
                                                        subscription.url("/generate_204")));
  platform::LinuxProcessLauncher launcher;
  auto child = launcher.start_detached(core, {"-d", home.path().string(), "-f", config.string()});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(testing::wait_for_controller(controller, "s")) << "the core did not come up";
  // The mixed listener comes up a moment after the controller.
  ASSERT_TRUE(wait_for_state(mixed, "0A")) << "the core does not listen on its mixed port";

  // A browser's connection through the proxy, still open when the core stops.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(mixed);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int browser = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(browser, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string partial = "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
  ASSERT_EQ(::write(browser, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the core reads what came
  (void)(*child)->terminate();
  (void)(*child)->wait();
  char byte;
  (void)::read(browser, &byte, 1);
  ::close(browser);
  ASSERT_TRUE(wait_for_state(mixed, "06")) << "the stopped core left no TIME_WAIT on its mixed port";
  ASSERT_FALSE(local_states(mixed).contains("0A"));

  EXPECT_EQ(find_available_port(probe, mixed).value_or(0), mixed);
}

// Port 0 always binds (the system picks a port for it), so taken as a port it
// would point the desktop at 127.0.0.1:0: it is no preference instead.
TEST(LinuxPortProbe, APreferenceOfZeroFindsARealPortFromTheDefault) {
  platform::LinuxPortProbe probe;
  const auto ports = find_available_ports(probe, 0, 0);
  ASSERT_TRUE(ports.has_value()) << ports.error();
  EXPECT_GE(ports->mixed_port, DEFAULT_MIXED_PORT);
  EXPECT_LT(ports->mixed_port, DEFAULT_MIXED_PORT + PORT_SEARCH_SPAN);
  EXPECT_GE(ports->controller_port, DEFAULT_CONTROLLER_PORT);
  EXPECT_LT(ports->controller_port, DEFAULT_CONTROLLER_PORT + PORT_SEARCH_SPAN);
}

TEST(FindAvailablePortsCommand, AnswersTheRecordOrTheSearchMessage) {
  struct Case {
    const char* args;
    bool ok;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"preferredMixedPort":7890,"preferredControllerPort":9090,"extra":1})", true,
       R"({"mixedPort":7891,"controllerPort":9090})"},
      {R"({"preferredMixedPort":8000,"preferredControllerPort":9090})", false, "未找到可用端口，起始端口：8000"},
      {R"({"preferredControllerPort":9090})", false, "command find_available_ports missing required key preferredMixedPort"},
      {R"({"preferredMixedPort":7890,"preferredControllerPort":65536})", false,
       "invalid args `preferredControllerPort` for command `find_available_ports`: invalid value: integer `65536`, expected u16"},
  };
  for (const auto& c : cases) {
    testing::FakeShell shell;
    FakeProbe probe;
    probe.taken = {7890};
    probe.taken.merge(range(8000, 8100));
    Platform platform;
    platform.port_probe = &probe;
    ThreadPool tasks{1};
    SerialLane lane;
    Application app{shell, platform, tasks, lane};
    std::optional<Result<std::string>> reply;
    ASSERT_TRUE(invoke_handler(
        app, Invocation{"find_available_ports", Json::parse(c.args), [&](Result<std::string> r) { reply = std::move(r); }}));
    ASSERT_TRUE(reply.has_value()) << "a synchronous command answers before it returns";
    ASSERT_EQ(reply->has_value(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? **reply : reply->error(), c.answer) << c.args;
    if (!c.ok && std::string(c.answer).starts_with("未找到")) {
      EXPECT_EQ(probe.tried.size(), 100u) << "no search for the controller after the mixed port failed";
    }
  }
}

}  // namespace
}  // namespace veyra
