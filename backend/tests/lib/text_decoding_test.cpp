#include "text_decoding.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>

#include "unicode_text.hpp"
#include "utf8_text.hpp"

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
  for (const auto& [label, encoding] : cases) {
    const auto found = encoding_for_label(label);
    EXPECT_EQ(found ? std::optional(encoding_name(*found)) : std::nullopt, encoding) << label;
  }
}

// Every encoding decodes a character of its own beyond ASCII, through the
// converter this build has: an encoding read by the wrong table, or by the
// UTF-8 fallback, gives another character or U+FFFD. The table must name
// every encoding there is.
TEST(TextDecoding, EveryEncodingDecodesACharacterOfItsOwn) {
  const struct {
    Encoding encoding;
    std::string_view bytes;
    char32_t code_point;
  } cases[] = {
      {Encoding::utf_8, "\xF0\x9F\x98\x80", 0x1F600},
      {Encoding::ibm866, "\xF0", 0x0401},
      {Encoding::iso_8859_2, "\xA5", 0x013D},
      {Encoding::iso_8859_3, "\xC5", 0x010A},
      {Encoding::iso_8859_4, "\xCF", 0x012A},
      {Encoding::iso_8859_5, "\xC0", 0x0420},
      {Encoding::iso_8859_6, "\xD7", 0x0637},
      {Encoding::iso_8859_7, "\xD3", 0x03A3},
      {Encoding::iso_8859_8, "\xE0", 0x05D0},
      {Encoding::iso_8859_8_i, "\xE0", 0x05D0},
      {Encoding::iso_8859_10, "\xD7", 0x0168},
      {Encoding::iso_8859_13, "\xC0", 0x0104},
      {Encoding::iso_8859_14, "\xD0", 0x0174},
      {Encoding::iso_8859_15, "\xA6", 0x0160},
      {Encoding::iso_8859_16, "\xC5", 0x0106},
      {Encoding::koi8_r, "\xC0", 0x044E},
      {Encoding::koi8_u, "\xA4", 0x0454},
      {Encoding::macintosh, "\xCB", 0x00C0},
      {Encoding::windows_874, "\xC0", 0x0E20},
      {Encoding::windows_1250, "\xA1", 0x02C7},
      {Encoding::windows_1251, "\xC0", 0x0410},
      {Encoding::windows_1252, "\x80", 0x20AC},
      {Encoding::windows_1253, "\xA2", 0x0386},
      {Encoding::windows_1254, "\xD0", 0x011E},
      {Encoding::windows_1255, "\xD4", 0x05F0},
      {Encoding::windows_1256, "\xC0", 0x06C1},
      {Encoding::windows_1257, "\xC0", 0x0104},
      {Encoding::windows_1258, "\xD5", 0x01A0},
      {Encoding::x_mac_cyrillic, "\xC0", 0x0458},
      {Encoding::gbk, "\x81\x40", 0x4E02},
      {Encoding::gb18030, "\xB0\xA1", 0x554A},
      {Encoding::big5, "\xA4\x40", 0x4E00},
      {Encoding::euc_jp, "\xA4\xA2", 0x3042},
      {Encoding::iso_2022_jp, "\x1B$B\x30\x21\x1B(B", 0x4E9C},
      {Encoding::shift_jis, "\x88\x9F", 0x4E9C},
      {Encoding::euc_kr, "\xB0\xA1", 0xAC00},
      {Encoding::replacement, "x", 0xFFFD},
      {Encoding::utf_16be, "\xD8\x3D\xDE\x01", 0x1F601},
      {Encoding::utf_16le, "\x3D\xD8\x01\xDE", 0x1F601},
      {Encoding::x_user_defined, "\x80", 0xF780},
  };
  for (const auto& [encoding, name] : ENCODINGS) {
    const auto row = std::ranges::find_if(cases, [&](const auto& c) { return c.encoding == encoding; });
    if (row == std::end(cases)) {
      ADD_FAILURE() << "no character to decode in " << name;
      continue;
    }
    std::string expected;
    append_utf8(expected, row->code_point);
    EXPECT_EQ(decode_with_encoding(row->bytes, encoding), expected) << name;
    const bool ascii_compatible = encoding != Encoding::replacement && encoding != Encoding::utf_16be &&
                                  encoding != Encoding::utf_16le;
    if (ascii_compatible) {
      EXPECT_EQ(decode_with_encoding("name: a-1", encoding), "name: a-1") << name;
    }
  }
  EXPECT_EQ(std::size(cases), ENCODINGS.size());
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
    Encoding encoding;
    std::string text;
  } cases[] = {
      {"\x1B$B$3$s\x1B(B!", Encoding::iso_2022_jp, "こん!"},
      {"\x1B(I\x31\x1B(B", Encoding::iso_2022_jp, "ｱ"},
      {"\xA1\xE9", Encoding::iso_8859_14, "\xE1\xB8\x82\xC3\xA9"},
      {"\xBD\xFF", Encoding::iso_8859_10, "\xE2\x80\x95\xC4\xB8"},
      {"\xF0\xD2\xC9", Encoding::koi8_r, "При"},
      {"\xC7\xD1\xB1\xDB", Encoding::euc_kr, "한글"},
      {"\xA4\xA4\xA4\xE5", Encoding::big5, "中文"},
      {"\xA4\xB3\xA4\xF3", Encoding::euc_jp, "こん"},
      {"\xE8\xE9", Encoding::windows_1251, "ий"},
      // A lead byte whose trail is ASCII: one U+FFFD, and the ASCII byte read again.
      {"a\x81 b", Encoding::gbk, "a\xEF\xBF\xBD b"},
      {"\x82\xA0\x82", Encoding::shift_jis, "あ\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_with_encoding(c.bytes, c.encoding), c.text) << encoding_name(c.encoding);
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
    EXPECT_EQ(decode_with_encoding(c.bytes, Encoding::big5), hong_kong ? c.text : to_utf8(c.without_hong_kong))
        << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace veyra
