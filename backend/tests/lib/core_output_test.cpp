/*
 * Checks that CoreOutput, fed a child's output in arbitrary chunks and then closed, reports the
 * last line that is not blank and whether an out-of-memory report began a line. Each parameterized
 * row feeds its chunks in order and then closes, so a line split across chunks or left without its
 * line feed must still come out whole. The last test checks that wait_closed gives up at its
 * timeout and returns once another thread closes.
 */
#include "core_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace veyra {
namespace {

// One row: `feeds` go to feed() one by one in order; `last_line` and `out_of_memory` are what the
// closed output must report; `name` becomes the test's suffix.
struct OutputCase {
  const char* name;
  std::vector<std::string> feeds;
  std::string last_line;
  bool out_of_memory;
};

class CoreOutputLines : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CoreOutputLines, KeepsTheLastLineThatIsNotBlank) {
  CoreOutput output;
  for (const auto& bytes : GetParam().feeds) output.feed(bytes);
  // Closing is what flushes a last line that never got its line feed, as the
  // ALastLineWithoutItsLineFeed row needs.
  output.close();
  EXPECT_EQ(output.last_line(), GetParam().last_line);
  EXPECT_EQ(output.out_of_memory(), GetParam().out_of_memory);
}

const std::string LONG_HAN = [] {
  // 150 three-byte characters: the limit of 300 bytes falls inside the 101st.
  std::string text;
  for (int i = 0; i < 150; ++i) text += "节";
  return text;
}();

// In ALongLineIsCutAtACharacter, "ab" and 99 three-byte characters make 299 bytes, and the 100th
// character would end at byte 302, past the 300 limit, so 297 bytes of LONG_HAN are kept before
// the ellipsis. In the memory rows the reported line stays the output's last one, not the memory
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreOutputLines,
    ::testing::Values(
        OutputCase{"Nothing", {}, "", false}, OutputCase{"OnlyBlankLines", {"\n  \n\r\n"}, "", false},
        OutputCase{"LinesSplitAcrossReads",
                   {"time=1 level=info msg=\"st", "art\"\nlevel=fatal msg=\"Parse ", "config error\"\n"},
                   "level=fatal msg=\"Parse config error\"",
                   false},
        OutputCase{"BlankLinesAndCarriageReturnsAfterTheLast", {"first\r\n", "  last one  \r\n\n   \n"}, "last one", false},
        OutputCase{"ALastLineWithoutItsLineFeed", {"one\ntw", "o"}, "two", false},
        OutputCase{"InvalidBytesAreReplaced", {"bad \xff byte\n"}, "bad \xEF\xBF\xBD byte", false},
        OutputCase{"ALongLineIsCutAtACharacter", {"ab" + LONG_HAN + "\n"}, "ab" + LONG_HAN.substr(0, 297) + "…", false},
        OutputCase{"ALongLineInManyReads",
                   {std::string(200, 'x'), std::string(200, 'y'), "\n"},
                   std::string(200, 'x') + std::string(100, 'y') + "…",
                   false},
        OutputCase{"TheLinuxRuntimeOutOfMemory",
                   {"fatal error: runtime: out of memory\n\nruntime stack:\nruntime.throw({0x17f97d2?})\n\t/x.go:1 +0x2be\n"},
                   "/x.go:1 +0x2be",
                   true},
        OutputCase{"TheLinuxRuntimeRefusedItsArena",
                   {"fatal error: runtime: cannot allocate memory\n\nruntime stack:\nruntime.newArenaMayUnlock()\n"},
                   "runtime.newArenaMayUnlock()",
                   true},
        OutputCase{"TheWindowsRuntimeOutOfMemory",
                   {"runtime: VirtualAlloc of 8192 bytes failed with errno=1455\r\nfatal error: out of memory\r\n"},
                   "fatal error: out of memory",
                   true},
        OutputCase{"OnlyAtTheStartOfALine",
                   {"level=info msg=\"fatal error: out of memory\"\n"},
                   "level=info msg=\"fatal error: out of memory\"",
                   false}),
    [](const auto& each) { return std::string(each.param.name); });

TEST(CoreOutput, WaitsForTheEndOfTheStreamAtMostAsLongAsAsked) {
  CoreOutput output;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(output.wait_closed(std::chrono::milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  // Feeds after 20 ms, so the first wait has already timed out, while the 10 s wait below returns
  // as soon as close() runs.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    output.feed("the end");
    output.close();
  });
  EXPECT_TRUE(output.wait_closed(std::chrono::seconds(10)));
  EXPECT_EQ(output.last_line(), "the end");
  reader.join();
}

}  // namespace
}  // namespace veyra
