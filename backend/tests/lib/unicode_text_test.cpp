#include "unicode_text.hpp"

#include <gtest/gtest.h>

namespace veyra {
namespace {

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, VT, FF.
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim_white_space(all + "x y" + all), "x y");
  EXPECT_EQ(trim_white_space_start(all + "x "), "x ");
  EXPECT_EQ(trim_white_space_end(" x" + all), " x");
  EXPECT_TRUE(is_blank(all));
  EXPECT_TRUE(is_blank(""));
  // Zero-width space, the byte-order mark and U+180E are no White_Space.
  for (const std::string other : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\xFF"}) {
    EXPECT_FALSE(is_blank(other));
    EXPECT_EQ(trim_white_space(" " + other + " "), other);
  }
}

TEST(UnicodeText, LongUtf16TextKeepsItsSurrogatePairs) {
  // Long enough to be converted in several pieces, with pairs across their ends.
  std::u16string units = u"a";
  std::string utf8 = "a";
  for (int i = 0; i < 600'000; ++i) {
    units += u"\U0001F600";
    utf8 += "\xF0\x9F\x98\x80";
  }
  EXPECT_EQ(to_utf8(units), utf8);
  EXPECT_EQ(to_utf8(u"x\xD800"), "x\xEF\xBF\xBD");
}

TEST(UnicodeText, UpperCasesWithTheFullMappingWhateverTheLocale) {
  const std::pair<const char*, const char*> cases[] = {
      {"get", "GET"},
      {"Patch", "PATCH"},
      {" get", " GET"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"\xEF\xAC\x80", "FF"},
      {"i", "I"},
      {"", ""},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(to_unicode_upper(text), upper) << text;
}

}  // namespace
}  // namespace veyra
