/*
 * Checks ReservedPorts against real file locks: reservations held together never overlap or enter
 * the kernel's ephemeral range, and from() waits on a held port and gets it once released.
 */
#include "reserved_ports.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

namespace veyra::testing {
namespace {

TEST(ReservedPorts, AHeldPortIsNeverHandedOutAgainNorOneTheKernelPicksItself) {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  const ReservedPorts block(3);
  std::set<int> seen{block[0], block[1], block[2]};
  std::vector<ReservedPorts> held;
  // Every reservation stays alive in held, so each of the 300 must find a port not yet locked.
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
    // The lock is held by this process through another open file, so from() gives up after its
    // one-second timeout.
    EXPECT_THROW(ReservedPorts::from(first + 1, 1, std::chrono::seconds(1)), std::runtime_error);
  }
  const ReservedPorts again = ReservedPorts::from(first, 2, std::chrono::seconds(1));
  EXPECT_EQ(again[1], first + 1);
}

}  // namespace
}  // namespace veyra::testing
