/*
 * Turns the bytes of an HTTP body into UTF-8 text. A byte-order mark decides the encoding first;
 * otherwise the Content-Type's charset parameter is looked up in a sorted label table by binary
 * search, falling back to UTF-8. Encodings without a converter (replacement, x-user-defined,
 * ISO-8859-16) and UTF-8 are decoded here, and every other encoding goes to decode_with_converter.
 * The overload that takes the body by rvalue returns those same bytes when they are already valid
 * UTF-8.
 */
#include "text_decoding.hpp"

#include <algorithm>
#include <array>

#include "charset_converter.hpp"
#include "unicode_text.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

// One row of the label table: a lowercase label and the encoding it selects; many labels share one
// encoding, as "latin1", "l1" and "iso-8859-1" do.
struct EncodingLabel {
  std::string_view label;
  Encoding encoding;
};

// The WHATWG Encoding Standard's labels, sorted by label for the search.
constexpr auto ENCODING_LABELS = std::to_array<EncodingLabel>({
    {"866", Encoding::ibm866},
    {"ansi_x3.4-1968", Encoding::windows_1252},
    {"arabic", Encoding::iso_8859_6},
    {"ascii", Encoding::windows_1252},
    {"asmo-708", Encoding::iso_8859_6},
    {"big5", Encoding::big5},
    {"big5-hkscs", Encoding::big5},
    {"chinese", Encoding::gbk},
    {"cn-big5", Encoding::big5},
    {"cp1250", Encoding::windows_1250},
    {"cp1251", Encoding::windows_1251},
    {"cp1252", Encoding::windows_1252},
    {"cp1253", Encoding::windows_1253},
    {"cp1254", Encoding::windows_1254},
    {"cp1255", Encoding::windows_1255},
    {"cp1256", Encoding::windows_1256},
    {"cp1257", Encoding::windows_1257},
    {"cp1258", Encoding::windows_1258},
    {"cp819", Encoding::windows_1252},
    {"cp866", Encoding::ibm866},
    {"csbig5", Encoding::big5},
    {"cseuckr", Encoding::euc_kr},
    {"cseucpkdfmtjapanese", Encoding::euc_jp},
    {"csgb2312", Encoding::gbk},
    {"csibm866", Encoding::ibm866},
    {"csiso2022jp", Encoding::iso_2022_jp},
    {"csiso2022kr", Encoding::replacement},
    {"csiso58gb231280", Encoding::gbk},
    {"csiso88596e", Encoding::iso_8859_6},
    {"csiso88596i", Encoding::iso_8859_6},
    {"csiso88598e", Encoding::iso_8859_8},
    {"csiso88598i", Encoding::iso_8859_8_i},
    {"csisolatin1", Encoding::windows_1252},
    {"csisolatin2", Encoding::iso_8859_2},
    {"csisolatin3", Encoding::iso_8859_3},
    {"csisolatin4", Encoding::iso_8859_4},
    {"csisolatin5", Encoding::windows_1254},
    {"csisolatin6", Encoding::iso_8859_10},
    {"csisolatin9", Encoding::iso_8859_15},
    {"csisolatinarabic", Encoding::iso_8859_6},
    {"csisolatincyrillic", Encoding::iso_8859_5},
    {"csisolatingreek", Encoding::iso_8859_7},
    {"csisolatinhebrew", Encoding::iso_8859_8},
    {"cskoi8r", Encoding::koi8_r},
    {"csksc56011987", Encoding::euc_kr},
    {"csmacintosh", Encoding::macintosh},
    {"csshiftjis", Encoding::shift_jis},
    {"csunicode", Encoding::utf_16le},
    {"cyrillic", Encoding::iso_8859_5},
    {"dos-874", Encoding::windows_874},
    {"ecma-114", Encoding::iso_8859_6},
    {"ecma-118", Encoding::iso_8859_7},
    {"elot_928", Encoding::iso_8859_7},
    {"euc-jp", Encoding::euc_jp},
    {"euc-kr", Encoding::euc_kr},
    {"gb18030", Encoding::gb18030},
    {"gb2312", Encoding::gbk},
    {"gb_2312", Encoding::gbk},
    {"gb_2312-80", Encoding::gbk},
    {"gbk", Encoding::gbk},
    {"greek", Encoding::iso_8859_7},
    {"greek8", Encoding::iso_8859_7},
    {"hebrew", Encoding::iso_8859_8},
    {"hz-gb-2312", Encoding::replacement},
    {"ibm819", Encoding::windows_1252},
    {"ibm866", Encoding::ibm866},
    {"iso-10646-ucs-2", Encoding::utf_16le},
    {"iso-2022-cn", Encoding::replacement},
    {"iso-2022-cn-ext", Encoding::replacement},
    {"iso-2022-jp", Encoding::iso_2022_jp},
    {"iso-2022-kr", Encoding::replacement},
    {"iso-8859-1", Encoding::windows_1252},
    {"iso-8859-10", Encoding::iso_8859_10},
    {"iso-8859-11", Encoding::windows_874},
    {"iso-8859-13", Encoding::iso_8859_13},
    {"iso-8859-14", Encoding::iso_8859_14},
    {"iso-8859-15", Encoding::iso_8859_15},
    {"iso-8859-16", Encoding::iso_8859_16},
    {"iso-8859-2", Encoding::iso_8859_2},
    {"iso-8859-3", Encoding::iso_8859_3},
    {"iso-8859-4", Encoding::iso_8859_4},
    {"iso-8859-5", Encoding::iso_8859_5},
    {"iso-8859-6", Encoding::iso_8859_6},
    {"iso-8859-6-e", Encoding::iso_8859_6},
    {"iso-8859-6-i", Encoding::iso_8859_6},
    {"iso-8859-7", Encoding::iso_8859_7},
    {"iso-8859-8", Encoding::iso_8859_8},
    {"iso-8859-8-e", Encoding::iso_8859_8},
    {"iso-8859-8-i", Encoding::iso_8859_8_i},
    {"iso-8859-9", Encoding::windows_1254},
    {"iso-ir-100", Encoding::windows_1252},
    {"iso-ir-101", Encoding::iso_8859_2},
    {"iso-ir-109", Encoding::iso_8859_3},
    {"iso-ir-110", Encoding::iso_8859_4},
    {"iso-ir-126", Encoding::iso_8859_7},
    {"iso-ir-127", Encoding::iso_8859_6},
    {"iso-ir-138", Encoding::iso_8859_8},
    {"iso-ir-144", Encoding::iso_8859_5},
    {"iso-ir-148", Encoding::windows_1254},
    {"iso-ir-149", Encoding::euc_kr},
    {"iso-ir-157", Encoding::iso_8859_10},
    {"iso-ir-58", Encoding::gbk},
    {"iso8859-1", Encoding::windows_1252},
    {"iso8859-10", Encoding::iso_8859_10},
    {"iso8859-11", Encoding::windows_874},
    {"iso8859-13", Encoding::iso_8859_13},
    {"iso8859-14", Encoding::iso_8859_14},
    {"iso8859-15", Encoding::iso_8859_15},
    {"iso8859-2", Encoding::iso_8859_2},
    {"iso8859-3", Encoding::iso_8859_3},
    {"iso8859-4", Encoding::iso_8859_4},
    {"iso8859-5", Encoding::iso_8859_5},
    {"iso8859-6", Encoding::iso_8859_6},
    {"iso8859-7", Encoding::iso_8859_7},
    {"iso8859-8", Encoding::iso_8859_8},
    {"iso8859-9", Encoding::windows_1254},
    {"iso88591", Encoding::windows_1252},
    {"iso885910", Encoding::iso_8859_10},
    {"iso885911", Encoding::windows_874},
    {"iso885913", Encoding::iso_8859_13},
    {"iso885914", Encoding::iso_8859_14},
    {"iso885915", Encoding::iso_8859_15},
    {"iso88592", Encoding::iso_8859_2},
    {"iso88593", Encoding::iso_8859_3},
    {"iso88594", Encoding::iso_8859_4},
    {"iso88595", Encoding::iso_8859_5},
    {"iso88596", Encoding::iso_8859_6},
    {"iso88597", Encoding::iso_8859_7},
    {"iso88598", Encoding::iso_8859_8},
    {"iso88599", Encoding::windows_1254},
    {"iso_8859-1", Encoding::windows_1252},
    {"iso_8859-15", Encoding::iso_8859_15},
    {"iso_8859-1:1987", Encoding::windows_1252},
    {"iso_8859-2", Encoding::iso_8859_2},
    {"iso_8859-2:1987", Encoding::iso_8859_2},
    {"iso_8859-3", Encoding::iso_8859_3},
    {"iso_8859-3:1988", Encoding::iso_8859_3},
    {"iso_8859-4", Encoding::iso_8859_4},
    {"iso_8859-4:1988", Encoding::iso_8859_4},
    {"iso_8859-5", Encoding::iso_8859_5},
    {"iso_8859-5:1988", Encoding::iso_8859_5},
    {"iso_8859-6", Encoding::iso_8859_6},
    {"iso_8859-6:1987", Encoding::iso_8859_6},
    {"iso_8859-7", Encoding::iso_8859_7},
    {"iso_8859-7:1987", Encoding::iso_8859_7},
    {"iso_8859-8", Encoding::iso_8859_8},
    {"iso_8859-8:1988", Encoding::iso_8859_8},
    {"iso_8859-9", Encoding::windows_1254},
    {"iso_8859-9:1989", Encoding::windows_1254},
    {"koi", Encoding::koi8_r},
    {"koi8", Encoding::koi8_r},
    {"koi8-r", Encoding::koi8_r},
    {"koi8-ru", Encoding::koi8_u},
    {"koi8-u", Encoding::koi8_u},
    {"koi8_r", Encoding::koi8_r},
    {"korean", Encoding::euc_kr},
    {"ks_c_5601-1987", Encoding::euc_kr},
    {"ks_c_5601-1989", Encoding::euc_kr},
    {"ksc5601", Encoding::euc_kr},
    {"ksc_5601", Encoding::euc_kr},
    {"l1", Encoding::windows_1252},
    {"l2", Encoding::iso_8859_2},
    {"l3", Encoding::iso_8859_3},
    {"l4", Encoding::iso_8859_4},
    {"l5", Encoding::windows_1254},
    {"l6", Encoding::iso_8859_10},
    {"l9", Encoding::iso_8859_15},
    {"latin1", Encoding::windows_1252},
    {"latin2", Encoding::iso_8859_2},
    {"latin3", Encoding::iso_8859_3},
    {"latin4", Encoding::iso_8859_4},
    {"latin5", Encoding::windows_1254},
    {"latin6", Encoding::iso_8859_10},
    {"logical", Encoding::iso_8859_8_i},
    {"mac", Encoding::macintosh},
    {"macintosh", Encoding::macintosh},
    {"ms932", Encoding::shift_jis},
    {"ms_kanji", Encoding::shift_jis},
    {"replacement", Encoding::replacement},
    {"shift-jis", Encoding::shift_jis},
    {"shift_jis", Encoding::shift_jis},
    {"sjis", Encoding::shift_jis},
    {"sun_eu_greek", Encoding::iso_8859_7},
    {"tis-620", Encoding::windows_874},
    {"ucs-2", Encoding::utf_16le},
    {"unicode", Encoding::utf_16le},
    {"unicode-1-1-utf-8", Encoding::utf_8},
    {"unicode11utf8", Encoding::utf_8},
    {"unicode20utf8", Encoding::utf_8},
    {"unicodefeff", Encoding::utf_16le},
    {"unicodefffe", Encoding::utf_16be},
    {"us-ascii", Encoding::windows_1252},
    {"utf-16", Encoding::utf_16le},
    {"utf-16be", Encoding::utf_16be},
    {"utf-16le", Encoding::utf_16le},
    {"utf-8", Encoding::utf_8},
    {"utf8", Encoding::utf_8},
    {"visual", Encoding::iso_8859_8},
    {"windows-1250", Encoding::windows_1250},
    {"windows-1251", Encoding::windows_1251},
    {"windows-1252", Encoding::windows_1252},
    {"windows-1253", Encoding::windows_1253},
    {"windows-1254", Encoding::windows_1254},
    {"windows-1255", Encoding::windows_1255},
    {"windows-1256", Encoding::windows_1256},
    {"windows-1257", Encoding::windows_1257},
    {"windows-1258", Encoding::windows_1258},
    {"windows-31j", Encoding::shift_jis},
    {"windows-874", Encoding::windows_874},
    {"windows-949", Encoding::euc_kr},
    {"x-cp1250", Encoding::windows_1250},
    {"x-cp1251", Encoding::windows_1251},
    {"x-cp1252", Encoding::windows_1252},
    {"x-cp1253", Encoding::windows_1253},
    {"x-cp1254", Encoding::windows_1254},
    {"x-cp1255", Encoding::windows_1255},
    {"x-cp1256", Encoding::windows_1256},
    {"x-cp1257", Encoding::windows_1257},
    {"x-cp1258", Encoding::windows_1258},
    {"x-euc-jp", Encoding::euc_jp},
    {"x-gbk", Encoding::gbk},
    {"x-mac-cyrillic", Encoding::x_mac_cyrillic},
    {"x-mac-roman", Encoding::macintosh},
    {"x-mac-ukrainian", Encoding::x_mac_cyrillic},
    {"x-sjis", Encoding::shift_jis},
    {"x-unicode20utf8", Encoding::utf_8},
    {"x-user-defined", Encoding::x_user_defined},
    {"x-x-big5", Encoding::big5},
});

// encoding_for_label's lower_bound needs the table sorted by label; a row added out of order stops
// the build instead of making lookups quietly miss.
static_assert(std::ranges::is_sorted(ENCODING_LABELS, {}, &EncodingLabel::label));

// Exactly five bytes count as blanks; a vertical tab does not, so "\vutf-8" finds no label.
bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Only the ends are trimmed; inner blanks stay, so "utf -8" still fails the lookup.
std::string_view trim_ascii_white_space(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// Only A–Z are changed, byte by byte, so the result can match the all-lowercase table; bytes at
// 0x80 and above pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// ISO-8859-16 above 0x9F; ICU's common data lacks this code page, and below
// 0xA0 it is ISO-8859-1.
constexpr std::array<char16_t, 96> ISO_8859_16_HIGH = {
    0x00a0, 0x0104, 0x0105, 0x0141, 0x20ac, 0x201e, 0x0160, 0x00a7, 0x0161, 0x00a9, 0x0218, 0x00ab, 0x0179, 0x00ad, 0x017a, 0x017b,
    0x00b0, 0x00b1, 0x010c, 0x0142, 0x017d, 0x201d, 0x00b6, 0x00b7, 0x017e, 0x010d, 0x0219, 0x00bb, 0x0152, 0x0153, 0x0178, 0x017c,
    0x00c0, 0x00c1, 0x00c2, 0x0102, 0x00c4, 0x0106, 0x00c6, 0x00c7, 0x00c8, 0x00c9, 0x00ca, 0x00cb, 0x00cc, 0x00cd, 0x00ce, 0x00cf,
    0x0110, 0x0143, 0x00d2, 0x00d3, 0x00d4, 0x0150, 0x00d6, 0x015a, 0x0170, 0x00d9, 0x00da, 0x00db, 0x00dc, 0x0118, 0x021a, 0x00df,
    0x00e0, 0x00e1, 0x00e2, 0x0103, 0x00e4, 0x0107, 0x00e6, 0x00e7, 0x00e8, 0x00e9, 0x00ea, 0x00eb, 0x00ec, 0x00ed, 0x00ee, 0x00ef,
    0x0111, 0x0144, 0x00f2, 0x00f3, 0x00f4, 0x0151, 0x00f6, 0x015b, 0x0171, 0x00f9, 0x00fa, 0x00fb, 0x00fc, 0x0119, 0x021b, 0x00ff,
};

// One UTF-16 unit per byte, so the reserve is exact; the units are then converted to UTF-8 in one
// step.
std::string decode_iso_8859_16(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    // Bytes below 0xA0 keep their own value; byte 0xA5, for example, takes entry 0xA5 - 0xA0 = 5
    // of the table.
    units.push_back(value < 0xA0 ? char16_t(value) : ISO_8859_16_HIGH[value - 0xA0]);
  }
  return to_utf8(units);
}

// The standard's x-user-defined: ASCII as is, every high byte in the private
// use area from U+F780.
std::string decode_user_defined(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    // Example: byte 0xC1 becomes 0xF780 + 0xC1 - 0x80 = 0xF7C1, and 0xFF becomes 0xF7FF.
    units.push_back(value < 0x80 ? char16_t(value) : char16_t(0xF780 + value - 0x80));
  }
  return to_utf8(units);
}

}  // namespace

// Skips the media type before the first ';' and then tries each parameter in turn; the first one
// whose name trims and lowercases to "charset" wins. Example: "text/plain; Charset = \"UTF-8\""
// gives UTF-8. No ';' at all, or no such parameter, gives nullopt.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  std::size_t separator = content_type.find(';');
  while (separator != std::string_view::npos) {
    content_type.remove_prefix(separator + 1);
    // The next ';' is found in the shortened view; npos makes substr take the rest and ends the
    // loop after this parameter.
    separator = content_type.find(';');
    const auto parameter = content_type.substr(0, separator);
    const auto equals = parameter.find('=');
    // A parameter without '=' is skipped rather than ending the search.
    if (equals == std::string_view::npos) continue;
    if (ascii_lower(trim_ascii_white_space(parameter.substr(0, equals))) != "charset") continue;
    auto value = trim_ascii_white_space(parameter.substr(equals + 1));
    // Quotes are stripped only when they open and close the value; a single '"' stays part of it.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// Trims blanks and lowercases before the search, so " UTF8 " finds "utf8" and gives utf_8; the
// label must then match exactly, so "latin-1" gives nullopt.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  const auto wanted = ascii_lower(trim_ascii_white_space(label));
  const auto found = std::lower_bound(ENCODING_LABELS.begin(), ENCODING_LABELS.end(), wanted,
                                      [](const EncodingLabel& entry, const std::string& key) { return entry.label < key; });
  // lower_bound returns the first row not less than the key, which may be a neighbour, hence the
  // equality check.
  if (found == ENCODING_LABELS.end() || found->label != wanted) return std::nullopt;
  return found->encoding;
}

// Four encodings are decoded in this file; every other value of Encoding goes to the converter.
std::string decode_with_encoding(std::string_view bytes, Encoding encoding) {
  switch (encoding) {
    // Any non-empty input, whatever its length, yields one fixed three-byte sequence; empty input
    // yields empty text.
    case Encoding::replacement: return bytes.empty() ? "" : "\xEF\xBF\xBD";
    case Encoding::x_user_defined: return decode_user_defined(bytes);
    case Encoding::iso_8859_16: return decode_iso_8859_16(bytes);
    // UTF-8 by the program's own decoder on every system: the standard's
    // replacement rule, and a text sized exactly before it is written.
    case Encoding::utf_8: return decode_utf8_lossy(bytes);
    default: return decode_with_converter(bytes, encoding);
  }
}

namespace {

// The three bytes of the UTF-8 byte-order mark, compared as a prefix and cut off before decoding.
constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

// The encoding a byte-order mark names, and the mark's length.
std::optional<std::pair<Encoding, std::size_t>> byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with(UTF8_MARK)) return std::pair{Encoding::utf_8, UTF8_MARK.size()};
  if (bytes.starts_with("\xFE\xFF")) return std::pair{Encoding::utf_16be, std::size_t{2}};
  if (bytes.starts_with("\xFF\xFE")) return std::pair{Encoding::utf_16le, std::size_t{2}};
  return std::nullopt;
}

// The content type's charset, UTF-8 when it names none or one that is unknown.
Encoding encoding_of_content_type(std::string_view content_type) {
  const auto charset = charset_parameter(content_type);
  // A charset missing from the table falls to UTF-8 exactly as an absent one does.
  const auto named = charset ? encoding_for_label(*charset) : std::nullopt;
  return named.value_or(Encoding::utf_8);
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  // A mark overrides the header: bytes starting "\xFF\xFE" under "charset=utf-8" are read as
  // UTF-16LE after dropping those two bytes.
  if (const auto mark = byte_order_mark(bytes)) return decode_with_encoding(bytes.substr(mark->second), mark->first);
  return decode_with_encoding(bytes, encoding_of_content_type(content_type));
}

// True only when the chosen encoding is UTF-8 and the bytes after any mark are valid UTF-8: the
// case in which the rvalue overload hands back the bytes themselves.
bool body_text_takes_the_bytes(std::string_view bytes, std::string_view content_type) {
  const auto mark = byte_order_mark(bytes);
  const Encoding encoding = mark ? mark->first : encoding_of_content_type(content_type);
  // When the mark is absent, validation starts at offset 0; otherwise it starts after the mark, so
  // the mark's own bytes are not checked.
  return encoding == Encoding::utf_8 && is_valid_utf8(bytes.substr(mark ? mark->second : 0));
}

std::string decode_body_text(std::string&& bytes, std::string_view content_type) {
  // The explicit view selects the view overload, which picks the encoding again and decodes a copy
  // of the bytes.
  if (!body_text_takes_the_bytes(bytes, content_type)) return decode_body_text(std::string_view(bytes), content_type);
  // Only the UTF-8 mark can be here: a UTF-16 mark chooses a UTF-16 encoding, so the check above
  // already returned false.
  if (bytes.starts_with(UTF8_MARK)) bytes.erase(0, UTF8_MARK.size());
  // The moved-in bytes come back as the text, without the mark when one was present.
  return std::move(bytes);
}

}  // namespace veyra
