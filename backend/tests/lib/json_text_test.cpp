#include "json_text.hpp"

#include "compact_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace veyra {
namespace {

// Writing straight from the reader must give exactly what reading into the
// value model and writing that value gives, for every shape of value.
TEST(RewriteCompactJson, WritesWhatTheValueModelWrites) {
  const std::string inputs[] = {
      "null",
      "true",
      " false ",
      "0",
      "-0",
      "-0.0",
      "1.5",
      "1e2",
      "1E-7",
      "123456789012345678901234567890",
      "9007199254740993",
      "18446744073709551615",
      "-9223372036854775808",
      "18446744073709551616",
      R"("a\u00e9\/\n\"\\\u0001\ud83d\ude00")",
      "\"节点\"",
      "[]",
      "{}",
      "[[],[[]],{}]",
      R"({"z":1,"a":2,"m":{"y":[3,{"b":1,"a":2}],"x":null}})",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"a":{"y":2}})",
      R"({"b":[1,2],"a":"x","b":{}})",
      R"([{"k":1,"j":2},{"k":3,"j":[{"z":0,"a":0}]},5])",
      R"({"\u00e9":1,"e":2,"E":3,"":4,"\u0000":5,"é":6})",
      " \r\n\t{ \"proxies\" : { \"节点 2\" : { \"history\" : [ { \"delay\" : 12 } ] } , \"节点 1\" : {} } }\n",
  };
  for (const auto& input : inputs) {
    const auto parsed = parse_json_text(input);
    ASSERT_TRUE(parsed.has_value()) << input;
    const auto written = rewrite_compact_json(input);
    ASSERT_TRUE(written.has_value()) << input << ": " << written.error();
    EXPECT_EQ(*written, parsed->dump()) << input;
  }
}

TEST(RewriteCompactJson, FailsWithTheReadersOwnText) {
  const std::string inputs[] = {"",
                                "ok",
                                "{} {}",
                                "[1,]",
                                "{\"a\" 1}",
                                "\xC2\xA0{}",
                                "\xEF\xBB\xBF{}",
                                "[1e400]",
                                "\"\xFF\"",
                                "{\n  \"a\": 1,\n  oops\n}",
                                "[[[",
                                "{\"a\":"};
  for (const auto& input : inputs) {
    const auto parsed = parse_json_text(input);
    ASSERT_FALSE(parsed.has_value()) << input;
    const auto written = rewrite_compact_json(input);
    ASSERT_FALSE(written.has_value()) << input;
    EXPECT_EQ(written.error(), parsed.error()) << input;
  }
}

TEST(RewriteCompactJson, StopsWhenAskedTo) {
  std::string many = "[";
  for (int i = 0; i < 20'000; ++i) many += (i > 0 ? ",{\"a\":" : "{\"a\":") + std::to_string(i) + "}";
  many += "]";
  int asked = 0;
  const auto stopped = rewrite_compact_json(many, [&] { return ++asked < 3; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), JSON_READING_STOPPED);
  EXPECT_EQ(asked, 3);
  const auto whole = rewrite_compact_json(many, [] { return true; });
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), many.size());
}

// `depth` arrays inside one another, in objects at every `object_every`th
// level, with a value at the bottom.
std::string nested(std::size_t depth, std::size_t object_every = 0) {
  std::string open, close;
  for (std::size_t level = 1; level <= depth; ++level) {
    const bool object = object_every != 0 && level % object_every == 0;
    open += object ? "{\"k\":" : "[";
    close += object ? '}' : ']';
  }
  std::reverse(close.begin(), close.end());
  return open + "7" + close;
}

// Nesting stops at MAX_JSON_DEPTH before any value is built deeper; far past
// it the readers neither recurse nor run out of stack, and what was built so
// far is let go.
TEST(JsonDepth, BothReadersTakeTheLimitAndRefuseOnePastIt) {
  for (const std::size_t every : {std::size_t{0}, std::size_t{3}}) {
    const std::string at_limit = nested(MAX_JSON_DEPTH, every);
    const auto parsed = parse_json_text(at_limit);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(json_depth_within(*parsed));
    EXPECT_FALSE(json_depth_within(*parsed, MAX_JSON_DEPTH - 1));
    const auto written = rewrite_compact_json(at_limit);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, at_limit);

    for (const std::size_t depth : {MAX_JSON_DEPTH + 1, std::size_t{100'000}, std::size_t{1'000'000}}) {
      const std::string too_deep = nested(depth, every);
      const auto refused = parse_json_text(too_deep);
      ASSERT_FALSE(refused.has_value()) << depth;
      EXPECT_EQ(refused.error(), "the JSON value is nested deeper than 512 levels");
      const auto not_written = rewrite_compact_json(too_deep);
      ASSERT_FALSE(not_written.has_value()) << depth;
      EXPECT_EQ(not_written.error(), "the JSON value is nested deeper than 512 levels");
    }
  }
  // Unclosed nesting past the limit is refused for its depth, not read to its end.
  EXPECT_EQ(parse_json_text(std::string(600, '[')).error(), "the JSON value is nested deeper than 512 levels");
  // A reader's own callback still sees the events of a value within the limit.
  int opened = 0;
  const auto counted = parse_json_text(nested(5), [&](int, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::array_start) ++opened;
    return true;
  });
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(opened, 5);
}

TEST(JsonDepth, ScalarsAndFlatValuesLieWithinAnyLimit) {
  EXPECT_TRUE(json_depth_within(Json(5), 0));
  EXPECT_TRUE(json_depth_within(Json::array({1, 2, 3}), 1));
  EXPECT_FALSE(json_depth_within(Json::array({Json::array()}), 1));
  EXPECT_TRUE(json_depth_within(Json::parse(R"({"a":[1,{"b":2}],"c":{}})"), 3));
  EXPECT_FALSE(json_depth_within(Json::parse(R"({"a":[1,{"b":[]}],"c":{}})"), 3));
}

}  // namespace
}  // namespace veyra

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

namespace veyra {
namespace {

// The quick rewrite and the library's own reader and writer must agree on
// every text: the same written value, or the same message.
void expect_same_as_library(const std::string& input) {
  const auto quick = rewrite_compact_json(input);
  const auto library = rewrite_compact_json_through_library(input);
  ASSERT_EQ(quick.has_value(), library.has_value()) << input << "\n"
                                                    << (quick ? *quick : quick.error()) << "\n"
                                                    << (library ? *library : library.error());
  if (quick) EXPECT_EQ(*quick, *library) << input;
  else EXPECT_EQ(quick.error(), library.error()) << input;
  // And the one pass itself, not a retry through the library, decided.
  const auto pass = quick_rewrite_compact_json(input);
  if (!library) {
    EXPECT_EQ(pass.end, library.error() == json_too_deep_message() ? QuickRewriteEnd::TooDeep : QuickRewriteEnd::NotJson) << input;
    return;
  }
  EXPECT_EQ(pass.end, QuickRewriteEnd::Written) << input;
  EXPECT_EQ(pass.text, *library) << input;
}

TEST(RewriteCompactJson, AgreesWithTheLibraryOnEveryShape) {
  const std::string inputs[] = {
      // numbers at every edge of the integer types, fractions, exponents
      "[0,-0,1,-1,123456789012345678,-123456789012345678,1234567890123456789,-1234567890123456789]",
      "[9223372036854775807,9223372036854775808,-9223372036854775808,-9223372036854775809]",
      "[18446744073709551615,18446744073709551616,99999999999999999999,-99999999999999999999]",
      "[0.0,-0.0,1.0,1.5,-1.5,0.1,1e0,1E+2,1e-2,2.5e10,1e15,1e16,1e21,1e22,5e-324,2e-324,1.7976931348623157e308]",
      "[1e309]",
      "[-1e400]",
      "[1e-400]",
      "[01]",
      "[-]",
      "[-a]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[1e+]",
      "[+1]",
      "[1.5.3]",
      "[00]",
      "[-01]",
      "[1 2]",
      "[0x10]",
      "[Infinity]",
      "[NaN]",
      // strings: escapes, pairs, lone halves, control characters, broken UTF-8
      R"(["\"\\\/\b\f\n\r\t","\u0000\u0001\u001f\u0020\u007f\u0080\u00ff","\uFFFF\ufffd"])",
      R"(["\ud83d\ude00","\uD83D\uDE00","\ud83d","\ude00"])",
      R"(["\ud83dx"])",
      R"(["\ud83d\u0041"])",
      R"(["\u12"])",
      R"(["\u12g4"])",
      R"(["\x"])",
      R"(["\)",
      "[\"\t\"]",
      "[\"\x7f\"]",
      "[\"\x01\"]",
      "[\"\xC0\x80\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xE2\x82\"]",
      "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]",
      "[\"\xF0\x9F\x98\x80\"]",
      "[\"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\"]",
      // objects: order, repeats, escaped and raw keys that sort alike, nesting
      R"({"b":1,"a":2,"c":{"z":[{"y":1,"x":2}],"a":null},"a":3})",
      R"({"a\"":1,"a!":2,"a#":3,"a\\":4,"a\u0001":5,"a\n":6,"a":7,"\u0000":8,"":9})",
      R"({"é":1,"\u00e9":2,"e\u0301":3,"z":4,"\ud83d\ude00":5,"\uffff":6})",
      R"({"k":{"k":{"k":1,"k":2},"k":{"j":1}},"k":[{"b":0,"a":0}]})",
      R"({"a":1,"a":1,"a":1})",
      R"({"x":"}","y":"]","w":"{\"a\":1}","v":",","u":"\\"})",
      "{\"a\":[1,{\"c\":\"]}\",\"b\":[]},\"x\"]}",
      // the grammar around the values
      "",
      " ",
      "{",
      "[",
      "}",
      "]",
      "[,]",
      "[1,]",
      "[,1]",
      "{,}",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{1:2}",
      "{\"a\" 1}",
      "[1]x",
      "[1] [2]",
      "tru",
      "truex",
      "nul",
      "false0",
      "\"abc",
      "[\"a\"",
      " \t\r\n[ 1 , 2 ] \n",
      "\f[]",
      "[\v]",
      "\xC2\xA0[]",
      "\xEF\xBB\xBF[]",
      std::string("[\0]", 3),
      std::string("\"a\0b\"", 5),
  };
  for (const auto& input : inputs) expect_same_as_library(input);
  // At the depth limit, one past it, and past it before or after a fault.
  const auto nested = [](std::size_t depth, const std::string& inside) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
    text += inside;
    for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
    return text;
  };
  for (const std::size_t depth : {MAX_JSON_DEPTH, MAX_JSON_DEPTH + 1, MAX_JSON_DEPTH * 4})
    for (const std::string inside : {"1", "x", ""}) expect_same_as_library(nested(depth, inside));
  expect_same_as_library(nested(MAX_JSON_DEPTH + 1, "1").substr(0, MAX_JSON_DEPTH * 3));
  expect_same_as_library("[x" + nested(MAX_JSON_DEPTH + 1, "1") + "]");
}

// Texts built at random from JSON's pieces, most of them well-formed, some
// broken, checked against the library one by one.
TEST(RewriteCompactJson, AgreesWithTheLibraryOnRandomTexts) {
  std::mt19937 random(20261216);
  const std::vector<std::string> pieces = {"{",           "}",
                                           "[",           "]",
                                           ",",           ":",
                                           " ",           "\n",
                                           "\"a\"",       "\"b\"",
                                           "\"\\u0041\"", "\"\\n\"",
                                           "\"é\"",       "\"\\ud83d\\ude00\"",
                                           "0",           "-1",
                                           "1.5",         "1e3",
                                           "-0",          "true",
                                           "null",        "\"\xFF\"",
                                           "\"\\\"\"",    "12345678901234567890"};
  const auto value = [&](auto&& self, int depth) -> std::string {
    const auto pick = random() % 10;
    if (depth > 4 || pick < 4) return pieces[8 + random() % (pieces.size() - 8)];
    std::string text = pick < 7 ? "[" : "{";
    const auto count = random() % 5;
    for (unsigned i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      if (pick >= 7) text += std::string("\"") + static_cast<char>('a' + random() % 4) + "\":";
      text += self(self, depth + 1);
    }
    return text + (pick < 7 ? "]" : "}");
  };
  for (int i = 0; i < 20'000; ++i) {
    std::string text = value(value, 0);
    // One in four is broken at a random place.
    if (random() % 4 == 0 && !text.empty()) {
      const auto at = random() % text.size();
      if (random() % 2 == 0) text.erase(at, 1);
      else text.insert(at, pieces[random() % pieces.size()]);
    }
    expect_same_as_library(text);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace veyra
