#include "text_decoding.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "unicode_text.hpp"

namespace veyra {
namespace {

// UTF-16 bytes of `text` (ASCII and BMP characters), low byte first or not.
std::string utf16_bytes(std::u16string_view text, bool little_endian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

TEST(TextDecoding, CharsetParameterOfTheContentType) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"text/plain; charset=UTF-8", "UTF-8"},
      {"application/json;charset=\"gbk\"", "gbk"},
      {"text/plain; format=flowed; Charset = latin1 ", "latin1"},
      {"text/plain", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, charset] : cases) EXPECT_EQ(charset_parameter(type), charset) << type;
}

TEST(TextDecoding, LabelsAreLookedUpAsTheEncodingStandardSays) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"utf-8", "UTF-8"},           {" UTF8\t", "UTF-8"},
      {"latin1", "windows-1252"},   {"ISO-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"}, {"gb2312", "GBK"},
      {"GB18030", "gb18030"},       {"shift_jis", "Shift_JIS"},
      {"utf-16", "UTF-16LE"},       {"iso-2022-kr", "replacement"},
      {"koi8-ru", "KOI8-U"},        {"utf-7", std::nullopt},
      {"x-nonsense", std::nullopt}, {"", std::nullopt},
      {"utf 8", std::nullopt},
  };
  for (const auto& [label, encoding] : cases) EXPECT_EQ(encoding_for_label(label), encoding) << label;
}

TEST(TextDecoding, EveryEncodingHasAWorkingDecoder) {
  for (const char* encoding :
       {"UTF-8",          "IBM866",        "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",
        "ISO-8859-7",     "ISO-8859-8",    "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",
        "ISO-8859-16",    "KOI8-R",        "KOI8-U",       "macintosh",    "windows-874",  "windows-1250", "windows-1251",
        "windows-1252",   "windows-1253",  "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
        "x-mac-cyrillic", "GBK",           "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",  "Shift_JIS",
        "EUC-KR",         "x-user-defined"})
    EXPECT_EQ(decode_with_encoding("name: a-1", encoding), "name: a-1") << encoding;
}

TEST(TextDecoding, BodiesInTheirCharsetOrByteOrderMark) {
  const std::string json_le = utf16_bytes(u"{\"a\":\"\u4E2D\"}", true);
  const std::string json_be = utf16_bytes(u"{\"a\":\"\u4E2D\"}", false);
  struct Case {
    std::string bytes;
    const char* content_type;
    std::string text;
  };
  const Case cases[] = {
      {"\xD6\xD0\xCE\xC4", "text/plain; charset=gbk", "中文"},
      {"\xD6\xD0\xCE\xC4", "text/plain; charset=\"GB2312\"", "中文"},
      {"\xD6\xD0\xCE\xC4", "text/plain; charset=gb18030", "中文"},
      {"\x93\xFA\x96\x7B", "text/plain; charset=Shift_JIS", "日本"},
      // latin1 means windows-1252, whose 0x80 is the euro sign.
      {"caf\xE9 \x80", "text/html; charset=latin1", "café €"},
      {"\xFF\xFE" + json_le, "application/json", "{\"a\":\"中\"}"},
      {"\xFE\xFF" + json_be, "application/json; charset=gbk", "{\"a\":\"中\"}"},
      {json_le, "application/json; charset=utf-16", "{\"a\":\"中\"}"},
      {json_be, "application/json; charset=utf-16be", "{\"a\":\"中\"}"},
      // The mark decides over the charset and goes.
      {"\xEF\xBB\xBFname: x", "text/plain; charset=gbk", "name: x"},
      {"\xEF\xBB\xBF", "", ""},
      {"", "text/plain; charset=utf-16", ""},
      // Invalid bytes become U+FFFD, one per maximal bad sequence.
      {"a\xFF"
       "b",
       "",
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xE4\xB8", "text/plain", "a\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "", "\xEF\xBF\xBD"},
      {"\xD6\xD0\xCE\xC4", "text/plain", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xD6\xD0\xCE\xC4", "text/plain; charset=klingon", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {utf16_bytes(u"ab", true) + "c", "text/plain; charset=utf-16le", "ab\xEF\xBF\xBD"},
      {"anything", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"A\x80", "text/plain; charset=x-user-defined", "A\xEF\x9E\x80"},
      {"\xAA\xA4", "text/plain; charset=iso-8859-16", "\xC8\x98\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.content_type;
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// Large bodies are decoded in pieces: sequences that straddle a piece's end
// (double-byte GBK, UTF-16 surrogate pairs, UTF-8) must come out whole.
TEST(TextDecoding, LargeBodiesDecodeWholeAcrossPieceBoundaries) {
  std::string gbk = "x";  // an odd start shifts the pairs against the pieces
  std::string text = "x";
  for (int i = 0; i < 100'000; ++i) {
    gbk += "\xD6\xD0\xCE\xC4";
    text += "中文";
  }
  EXPECT_EQ(decode_body_text(gbk, "text/plain; charset=gbk"), text);

  std::string utf16 = "\xFF\xFE";
  std::string emoji;
  for (int i = 0; i < 50'000; ++i) {
    utf16 += std::string("a\0\x3D\xD8\x00\xDE", 6);
    emoji += "a\xF0\x9F\x98\x80";
  }
  EXPECT_EQ(decode_body_text(utf16, ""), emoji);

  std::string utf8 = "ab";
  for (int i = 0; i < 100'000; ++i) utf8 += "\xE4\xB8\xAD";
  EXPECT_EQ(decode_body_text(utf8, "text/plain"), utf8);
  EXPECT_EQ(decode_body_text(utf8 + "\xE4", "text/plain"), utf8 + "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// The same bytes give the same text whichever converter the build has (ICU,
// or the Windows code pages and the tables beside them).
TEST(TextDecoding, EncodingsBeyondTheCommonOnes) {
  const struct {
    std::string bytes;
    const char* encoding;
    std::string text;
  } cases[] = {
      {"\x1B$B$3$s\x1B(B!", "ISO-2022-JP", "こん!"},
      {"\x1B(I\x31\x1B(B", "ISO-2022-JP", "ｱ"},
      {"\xA1\xE9", "ISO-8859-14", "\xE1\xB8\x82\xC3\xA9"},
      {"\xBD\xFF", "ISO-8859-10", "\xE2\x80\x95\xC4\xB8"},
      {"\xF0\xD2\xC9", "KOI8-R", "При"},
      {"\xC7\xD1\xB1\xDB", "EUC-KR", "한글"},
      {"\xA4\xA4\xA4\xE5", "Big5", "中文"},
      {"\xA4\xB3\xA4\xF3", "EUC-JP", "こん"},
      {"\xE8\xE9", "windows-1251", "ий"},
      // A lead byte whose trail is ASCII: one U+FFFD, and the ASCII byte read again.
      {"a\x81 b", "GBK", "a\xEF\xBF\xBD b"},
      {"\x82\xA0\x82", "Shift_JIS", "あ\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_with_encoding(c.bytes, c.encoding), c.text) << c.encoding;
}

// Big5's Hong Kong characters: ICU and Windows' code page 951 read them as
// the standard's Big5 does; Windows' own Big5 (code page 950), where the
// system has no 951, gives the private-use characters of its user-defined
// areas in their place (HACKING.md).
TEST(TextDecoding, Big5HongKongCharacters) {
  const struct {
    std::string bytes;
    std::string text;
    std::u16string without_hong_kong;
  } cases[] = {
      {"\x87\x40", "\xE4\x8F\xB0", u"\uF266"},      // U+43F0
      {"\x8E\x40", "\xF0\xA3\xBB\x97", u"\uE311"},  // U+23ED7
      {"\xC6\xA1", "\xE2\x91\xA0", u"\uF6B1"},      // U+2460, a circled one
      {"\xFA\x40", "\xF0\xA0\x95\x87", u"\uE000"},  // U+20547
      {"\xF9\xFE", "\xEF\xBF\xAD", u"\u2593"},      // U+FFED, a black square
      {"\xA4\xA4", "中", u"中"},                    // plain Big5 is the same everywhere
  };
#ifdef _WIN32
  const bool hong_kong = IsValidCodePage(951) != 0;
#else
  const bool hong_kong = true;
#endif
  for (const auto& c : cases)
    EXPECT_EQ(decode_with_encoding(c.bytes, "Big5"), hong_kong ? c.text : to_utf8(c.without_hong_kong))
        << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace veyra
