/*
 * Lists the encodings of the WHATWG Encoding Standard as one enum and pairs each with its standard
 * name in ENCODINGS, at the position equal to its value. A compile-time check holds that layout,
 * so encoding_name can index the table directly, with no search.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace veyra {

// The encodings of the WHATWG Encoding Standard, each named once: the label
// table maps onto them, the decoder and each system's converter switch over
// them, so an encoding that one of them does not handle fails to compile.
enum class Encoding : unsigned char {
  // The values start at 0 and follow the order of declaration with no gaps; a new encoding must go
  // in at the same position here and in ENCODINGS.
  utf_8,
  ibm866,
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
  iso_8859_8_i,
  iso_8859_10,
  iso_8859_13,
  iso_8859_14,
  iso_8859_15,
  iso_8859_16,
  koi8_r,
  koi8_u,
  macintosh,
  windows_874,
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1253,
  windows_1254,
  windows_1255,
  windows_1256,
  windows_1257,
  windows_1258,
  x_mac_cyrillic,
  gbk,
  gb18030,
  big5,
  euc_jp,
  iso_2022_jp,
  shift_jis,
  euc_kr,
  replacement,
  utf_16be,
  utf_16le,
  x_user_defined,
};

struct EncodingName {
  Encoding encoding;
  std::string_view name;
};

// Every encoding with the standard's name for it, in the order of `Encoding`.
inline constexpr auto ENCODINGS = std::to_array<EncodingName>({
    {Encoding::utf_8, "UTF-8"},
    {Encoding::ibm866, "IBM866"},
    {Encoding::iso_8859_2, "ISO-8859-2"},
    {Encoding::iso_8859_3, "ISO-8859-3"},
    {Encoding::iso_8859_4, "ISO-8859-4"},
    {Encoding::iso_8859_5, "ISO-8859-5"},
    {Encoding::iso_8859_6, "ISO-8859-6"},
    {Encoding::iso_8859_7, "ISO-8859-7"},
    {Encoding::iso_8859_8, "ISO-8859-8"},
    {Encoding::iso_8859_8_i, "ISO-8859-8-I"},
    {Encoding::iso_8859_10, "ISO-8859-10"},
    {Encoding::iso_8859_13, "ISO-8859-13"},
    {Encoding::iso_8859_14, "ISO-8859-14"},
    {Encoding::iso_8859_15, "ISO-8859-15"},
    {Encoding::iso_8859_16, "ISO-8859-16"},
    {Encoding::koi8_r, "KOI8-R"},
    {Encoding::koi8_u, "KOI8-U"},
    {Encoding::macintosh, "macintosh"},
    {Encoding::windows_874, "windows-874"},
    {Encoding::windows_1250, "windows-1250"},
    {Encoding::windows_1251, "windows-1251"},
    {Encoding::windows_1252, "windows-1252"},
    {Encoding::windows_1253, "windows-1253"},
    {Encoding::windows_1254, "windows-1254"},
    {Encoding::windows_1255, "windows-1255"},
    {Encoding::windows_1256, "windows-1256"},
    {Encoding::windows_1257, "windows-1257"},
    {Encoding::windows_1258, "windows-1258"},
    {Encoding::x_mac_cyrillic, "x-mac-cyrillic"},
    {Encoding::gbk, "GBK"},
    {Encoding::gb18030, "gb18030"},
    {Encoding::big5, "Big5"},
    {Encoding::euc_jp, "EUC-JP"},
    {Encoding::iso_2022_jp, "ISO-2022-JP"},
    {Encoding::shift_jis, "Shift_JIS"},
    {Encoding::euc_kr, "EUC-KR"},
    {Encoding::replacement, "replacement"},
    {Encoding::utf_16be, "UTF-16BE"},
    {Encoding::utf_16le, "UTF-16LE"},
    {Encoding::x_user_defined, "x-user-defined"},
});

// Holds that entry i carries the enumerator of value i and that the last entry is the last
// enumerator; together these prove that every enumerator appears exactly once, so a reordered,
// skipped or missing entry stops the build.
static_assert([] {
  for (std::size_t i = 0; i < ENCODINGS.size(); ++i)
    if (static_cast<std::size_t>(ENCODINGS[i].encoding) != i) return false;
  return ENCODINGS.back().encoding == Encoding::x_user_defined;
}());

// Example: Encoding::gbk has value 29, and ENCODINGS[29] is {gbk, "GBK"}, so it answers "GBK".
constexpr std::string_view encoding_name(Encoding encoding) { return ENCODINGS[static_cast<std::size_t>(encoding)].name; }

}  // namespace veyra
