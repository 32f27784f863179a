#include "json_text.hpp"

#include <gtest/gtest.h>

namespace veyra {
namespace {

TEST(ReadableJsonText, LoneSurrogateEscapesAndBrokenBytesBecomeReplacementCharacters) {
  struct Case {
    const char* text;
    const char* readable;
  };
  const Case cases[] = {
      {R"({"name":"a\ud800b"})", R"({"name":"a\ufffdb"})"},
      {R"(["\udc00"])", R"(["\ufffd"])"},
      {R"(["\uDBFF"])", R"(["\ufffd"])"},
      {R"({"\udfff":1})", R"({"\ufffd":1})"},
      // Pairs stay, in either case of hex digits.
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {R"(["\uD83D\uDE00"])", R"(["\uD83D\uDE00"])"},
      {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},
      {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
      {R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
      {R"(["\u00e9\u4e2d"])", R"(["\u00e9\u4e2d"])"},
      // An escaped backslash is text; the letters after it are no escape.
      {R"(["\\ud800"])", R"(["\\ud800"])"},
      {R"(["\\\ud800"])", R"(["\\\ufffd"])"},
      // An escaped quote ends no string.
      {R"(["\"\ud800"])", R"(["\"\ufffd"])"},
      {"[\"caf\xC3\xA9 \xFF\"]", "[\"caf\xC3\xA9 \xEF\xBF\xBD\"]"},
      // What no repair can make readable is left for the reader to refuse.
      {R"(["\ud8)", R"(["\ud8)"},
      {R"(["\)", R"(["\)"},
      {R"(["\ud800)", R"(["\ufffd)"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_json_text(c.text), c.readable) << c.text;
}

TEST(ReadableJsonText, TheResultIsReadAndKeepsTheRest) {
  const auto value = parse_json_text(readable_json_text(R"({"id":7,"args":{"name":"x\ud800y \ud83d\ude00"}})"));
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ((*value)["id"], 7);
  EXPECT_EQ((*value)["args"]["name"], "x\xEF\xBF\xBDy \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace veyra
