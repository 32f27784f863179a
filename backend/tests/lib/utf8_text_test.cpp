#include "utf8_text.hpp"

#include <gtest/gtest.h>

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
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), expected) << testing::PrintToString(bytes);
}

}  // namespace
}  // namespace veyra
