// The Linux port probe against sockets that hold ports the way other
// programs and the real core hold them.
#include "linux/linux_port_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "linux/linux_processes.hpp"
#include "ports.hpp"
#include "real_core.hpp"
#include "records.hpp"
#include "reserved_ports.hpp"
#include "stand_in_core_fixture.hpp"
#include "temp_folder.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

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

}  // namespace
}  // namespace veyra
