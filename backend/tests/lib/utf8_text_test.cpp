#include "utf8_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace veyra {
namespace {

constexpr const char* FFFD = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, KeepsValidTextAndReplacesEachInvalidSequenceOnce) {
  const std::string r = FFFD;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Mihomo v1.18 \r\n", "Mihomo v1.18 \r\n"},
      {"系统代理 \xF0\x9F\x98\x80", "系统代理 \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", r},
      {"a\xFF\xFE"
       "b",
       "a" + r + r + "b"},
      // A truncated sequence is one replacement, and the byte after it counts again.
      {"\xE4\xBD"
       "x",
       r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xE4\xBD\xE4\xBD\xA0", r + "你"},
      // Overlong forms, surrogates and values above U+10FFFF are invalid from their first byte.
      {"\xC0\xAF", r + r},
      {"\xE0\x80\xAF", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80", r},
      {"end\xC3", "end" + r},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), expected) << ::testing::PrintToString(bytes);
}

// Each length's first and last code point, as the encoding standard writes them.
TEST(AppendUtf8, EncodesEachLengthUpToItsLastCodePoint) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'\0', std::string(1, '\0')},  {0x7F, "\x7F"}, {0x80, "\xC2\x80"},       {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},        {0xFFFD, FFFD}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  std::string all;
  for (const auto& [code_point, expected] : cases) {
    std::string out = "a";
    append_utf8(out, code_point);
    EXPECT_EQ(out, "a" + expected) << static_cast<std::uint32_t>(code_point);
    all += expected;
  }
  EXPECT_TRUE(is_valid_utf8(all));
  EXPECT_EQ(decode_utf8_lossy(all), all);
}

}  // namespace
}  // namespace veyra
