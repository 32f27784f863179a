#include "reserved_ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

namespace veyra::testing {
namespace {

bool bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(ReservedPorts, AHeldPortIsNeverHandedOutAgainNorOneTheKernelPicksItself) {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  const ReservedPorts block(3);
  std::set<int> seen{block[0], block[1], block[2]};
  std::vector<ReservedPorts> held;
  for (int i = 0; i < 300; ++i) {
    held.emplace_back(1);
    const int port = held.back().first();
    EXPECT_TRUE(seen.insert(port).second) << "port " << port << " was handed out twice";
    EXPECT_TRUE(port < low || port > high) << "port " << port << " lies in the kernel's own range " << low << "-" << high;
    EXPECT_TRUE(bindable(port)) << port;
  }
}

TEST(ReservedPorts, NamedPortsWaitForTheirHolderAndAreFreeOnceItHasGone) {
  int first = 0;
  {
    const ReservedPorts held(2);
    first = held.first();
    EXPECT_THROW(ReservedPorts::from(first + 1, 1, std::chrono::seconds(1)), std::runtime_error);
  }
  const ReservedPorts again = ReservedPorts::from(first, 2, std::chrono::seconds(1));
  EXPECT_EQ(again[1], first + 1);
}

}  // namespace
}  // namespace veyra::testing
