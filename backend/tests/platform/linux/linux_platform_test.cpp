/*
 * Checks that LinuxPlatform's services() fills every service pointer of Platform and that the core
 * executable carries exactly the two names listed.
 */
#include "linux/linux_platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application.hpp"
#include "core_process.hpp"

namespace veyra {
namespace {

TEST(LinuxPlatform, FillsEveryServiceOfCoreControl) {
  platform::LinuxPlatform linux_platform;
  const Platform& platform = linux_platform.services();
  EXPECT_NE(platform.paths, nullptr);
  EXPECT_NE(platform.processes, nullptr);
  EXPECT_NE(platform.port_probe, nullptr);
  EXPECT_NE(platform.proxy_settings, nullptr);
  EXPECT_NE(platform.uuids, nullptr);
  ASSERT_NE(platform.core_executable, nullptr);
  EXPECT_EQ(platform.core_executable->names, (std::vector<std::string>{"mihomo", "mihomo-linux-amd64-compatible"}));
}

}  // namespace
}  // namespace veyra
