/*
 * Pins down how version strings are read and ordered. parse_version trims blanks, drops a leading
 * lowercase v, and splits on '.', '-' and '+'. Each piece becomes its leading ASCII digits, or 0
 * when there are none or the value exceeds 32 bits; an uppercase V therefore stays and makes its
 * piece 0. is_newer_version compares the number lists and treats missing trailing numbers as 0, so
 * "v1.2" equals "1.2.0". A pre-release tag sorts by its digits, not below its release.
 */
#include "version_order.hpp"

#include <gtest/gtest.h>

namespace veyra {
namespace {

using Numbers = std::vector<std::uint32_t>;

TEST(VersionOrder, WorkedResults) {
  struct Case {
    const char* candidate;
    const char* current;
    Numbers candidate_numbers;
    Numbers current_numbers;
    bool newer;
  };
  // For example, "1.2.0-beta.2" splits into 1, 2, 0, "beta" and 2, read as {1,2,0,0,2}. That
  // outranks {1,2,0} at the fifth place. "4294967296" overflows to 0, so it is not newer.
  const Case cases[] = {
      {"v1.2", "1.2.0", {1, 2}, {1, 2, 0}, false},
      {"1.2.0", "v1.2", {1, 2, 0}, {1, 2}, false},
      {"1.10", "1.9", {1, 10}, {1, 9}, true},
      {"1.9", "1.10", {1, 9}, {1, 10}, false},
      {"1.2.0-beta", "1.2.0", {1, 2, 0, 0}, {1, 2, 0}, false},
      {"1.2.0", "1.2.0-beta", {1, 2, 0}, {1, 2, 0, 0}, false},
      {"1.2.0-beta.2", "1.2.0", {1, 2, 0, 0, 2}, {1, 2, 0}, true},
      {"1.2.0-rc1", "1.2.0", {1, 2, 0, 0}, {1, 2, 0}, false},
      {"1.2.0-1", "1.2.0", {1, 2, 0, 1}, {1, 2, 0}, true},
      {"1.2.0+build5", "1.2.0", {1, 2, 0, 0}, {1, 2, 0}, false},
      {"vv0.2", "0.1.5", {0, 2}, {0, 1, 5}, true},
      {"V9.9.9", "0.1.5", {0, 9, 9}, {0, 1, 5}, true},
      {"1..2", "1.0.1", {1, 0, 2}, {1, 0, 1}, true},
      {"1.2.", "1.2", {1, 2, 0}, {1, 2}, false},
      {"0.2a", "0.1.5", {0, 2}, {0, 1, 5}, true},
      {"01.002", "1.2", {1, 2}, {1, 2}, false},
      {"4294967295", "0.1.5", {4294967295u}, {0, 1, 5}, true},
      {"4294967296", "0.1.5", {0}, {0, 1, 5}, false},
      {"abc", "0.1.5", {0}, {0, 1, 5}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.candidate), c.candidate_numbers) << c.candidate;
    EXPECT_EQ(parse_version(c.current), c.current_numbers) << c.current;
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " against " << c.current;
  }
}

TEST(VersionOrder, TrimsUnicodeBlanksAndSplitsIntoEmptyPieces) {
  EXPECT_EQ(parse_version("\xE3\x80\x80 0.2.0\n"), (Numbers{0, 2, 0}));
  EXPECT_EQ(parse_version(""), (Numbers{0}));
  EXPECT_EQ(parse_version("v"), (Numbers{0}));
  EXPECT_EQ(parse_version("-1"), (Numbers{0, 1}));
  EXPECT_EQ(parse_version("1+-2"), (Numbers{1, 0, 2}));
  // " v 1" trims to "v 1" and loses its v, leaving " 1", whose blank start gives 0.
  EXPECT_EQ(parse_version(" v 1"), (Numbers{0}));
  EXPECT_FALSE(is_newer_version("0.1.5", "0.1.5"));
  EXPECT_FALSE(is_newer_version("", ""));
}

TEST(VersionOrder, AComponentIsItsLeadingAsciiDigits) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"", 0},
      {"7", 7},
      {"007", 7},
      {"12beta", 12},
      {"beta12", 0},
      {" 1", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"99999999999999999999", 0},
      {"\xEF\xBC\x91", 0},  // a full-width digit one
  };
  for (const auto& [piece, value] : cases) EXPECT_EQ(parse_version_component(piece), value) << piece;
}

}  // namespace
}  // namespace veyra
