/*
 * Checks that LinuxUuidSource yields version-4 UUIDs as 36 lowercase hex characters with dashes,
 * and that 1000 of them in a row are all distinct.
 */
#include "linux/linux_uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace veyra::platform {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(LinuxUuidSource, RandomVersionFourInLowercaseTextForm) {
  LinuxUuidSource uuids;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = uuids.new_uuid_v4();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t k = 0; k < uuid.size(); ++k) {
      // The dashes split the 32 hex digits into groups of 8-4-4-4-12.
      if (k == 8 || k == 13 || k == 18 || k == 23) ASSERT_EQ(uuid[k], '-') << uuid;
      else ASSERT_TRUE(is_lower_hex(uuid[k])) << uuid;
    }
    EXPECT_EQ(uuid[14], '4') << uuid;                                          // version 4
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;  // RFC 4122 variant
    seen.insert(uuid);
  }
  // The set drops duplicates, so any repeat leaves fewer than 1000.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace veyra::platform
