// The charset converter of the Windows build: the system's own code pages
// through MultiByteToWideChar, read one sequence at a time where a body holds
// bytes a code page refuses, so that each becomes one U+FFFD as the WHATWG
// Encoding Standard has it; UTF-8 and UTF-16 by hand, and tables for the two
// ISO-8859 parts Windows has no code page for, and ISO-2022-JP by its escapes.
#include <windows.h>

#include <array>
#include <climits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "charset_converter.hpp"
#include "unicode_text.hpp"
#include "utf8_text.hpp"

namespace veyra {
namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

enum class Reading {
  single_byte,  // every byte one character
  double_byte,  // lead bytes by IsDBCSLeadByteEx
  gb18030,      // two or four bytes after a lead
  euc_jp,       // 0x8E two bytes, 0x8F three, 0xA1–0xFE two
  stateful,     // escape sequences: the whole text at once
};

struct CodePage {
  UINT code_page;
  Reading reading;
};

// The code page of each encoding that has one: GBK decodes as gb18030, as
// the standard says; Big5 through the system's Big5 with the Hong Kong
// extensions (951) where it has it, else its plain Big5; Shift_JIS and
// EUC-KR as the Windows code pages that browsers use for them. The others
// are decoded by hand or by the program itself.
std::optional<CodePage> code_page_of(Encoding encoding) {
  switch (encoding) {
    case Encoding::ibm866: return CodePage{866, Reading::single_byte};
    case Encoding::iso_8859_2: return CodePage{28592, Reading::single_byte};
    case Encoding::iso_8859_3: return CodePage{28593, Reading::single_byte};
    case Encoding::iso_8859_4: return CodePage{28594, Reading::single_byte};
    case Encoding::iso_8859_5: return CodePage{28595, Reading::single_byte};
    case Encoding::iso_8859_6: return CodePage{28596, Reading::single_byte};
    case Encoding::iso_8859_7: return CodePage{28597, Reading::single_byte};
    case Encoding::iso_8859_8: return CodePage{28598, Reading::single_byte};
    case Encoding::iso_8859_8_i: return CodePage{28598, Reading::single_byte};
    case Encoding::iso_8859_13: return CodePage{28603, Reading::single_byte};
    case Encoding::iso_8859_15: return CodePage{28605, Reading::single_byte};
    case Encoding::koi8_r: return CodePage{20866, Reading::single_byte};
    case Encoding::koi8_u: return CodePage{21866, Reading::single_byte};
    case Encoding::macintosh: return CodePage{10000, Reading::single_byte};
    case Encoding::windows_874: return CodePage{874, Reading::single_byte};
    case Encoding::windows_1250: return CodePage{1250, Reading::single_byte};
    case Encoding::windows_1251: return CodePage{1251, Reading::single_byte};
    case Encoding::windows_1252: return CodePage{1252, Reading::single_byte};
    case Encoding::windows_1253: return CodePage{1253, Reading::single_byte};
    case Encoding::windows_1254: return CodePage{1254, Reading::single_byte};
    case Encoding::windows_1255: return CodePage{1255, Reading::single_byte};
    case Encoding::windows_1256: return CodePage{1256, Reading::single_byte};
    case Encoding::windows_1257: return CodePage{1257, Reading::single_byte};
    case Encoding::windows_1258: return CodePage{1258, Reading::single_byte};
    case Encoding::x_mac_cyrillic: return CodePage{10007, Reading::single_byte};
    case Encoding::gbk: return CodePage{54936, Reading::gb18030};
    case Encoding::gb18030: return CodePage{54936, Reading::gb18030};
    case Encoding::big5: return CodePage{950, Reading::double_byte};
    case Encoding::euc_jp: return CodePage{20932, Reading::euc_jp};
    case Encoding::iso_2022_jp: return CodePage{50222, Reading::stateful};
    case Encoding::shift_jis: return CodePage{932, Reading::double_byte};
    case Encoding::euc_kr: return CodePage{949, Reading::double_byte};
    case Encoding::utf_8:
    case Encoding::iso_8859_10:
    case Encoding::iso_8859_14:
    case Encoding::iso_8859_16:
    case Encoding::replacement:
    case Encoding::utf_16be:
    case Encoding::utf_16le:
    case Encoding::x_user_defined: return std::nullopt;
  }
  return std::nullopt;
}

// The upper halves (0xA0–0xFF) of the ISO-8859 parts that Windows lacks.
constexpr std::array<char16_t, 96> ISO_8859_10_HIGH = {
    0x00a0, 0x0104, 0x0112, 0x0122, 0x012a, 0x0128, 0x0136, 0x00a7, 0x013b, 0x0110, 0x0160, 0x0166, 0x017d, 0x00ad, 0x016a, 0x014a,
    0x00b0, 0x0105, 0x0113, 0x0123, 0x012b, 0x0129, 0x0137, 0x00b7, 0x013c, 0x0111, 0x0161, 0x0167, 0x017e, 0x2015, 0x016b, 0x014b,
    0x0100, 0x00c1, 0x00c2, 0x00c3, 0x00c4, 0x00c5, 0x00c6, 0x012e, 0x010c, 0x00c9, 0x0118, 0x00cb, 0x0116, 0x00cd, 0x00ce, 0x00cf,
    0x00d0, 0x0145, 0x014c, 0x00d3, 0x00d4, 0x00d5, 0x00d6, 0x0168, 0x00d8, 0x0172, 0x00da, 0x00db, 0x00dc, 0x00dd, 0x00de, 0x00df,
    0x0101, 0x00e1, 0x00e2, 0x00e3, 0x00e4, 0x00e5, 0x00e6, 0x012f, 0x010d, 0x00e9, 0x0119, 0x00eb, 0x0117, 0x00ed, 0x00ee, 0x00ef,
    0x00f0, 0x0146, 0x014d, 0x00f3, 0x00f4, 0x00f5, 0x00f6, 0x0169, 0x00f8, 0x0173, 0x00fa, 0x00fb, 0x00fc, 0x00fd, 0x00fe, 0x0138,
};
constexpr std::array<char16_t, 96> ISO_8859_14_HIGH = {
    0x00a0, 0x1e02, 0x1e03, 0x00a3, 0x010a, 0x010b, 0x1e0a, 0x00a7, 0x1e80, 0x00a9, 0x1e82, 0x1e0b, 0x1ef2, 0x00ad, 0x00ae, 0x0178,
    0x1e1e, 0x1e1f, 0x0120, 0x0121, 0x1e40, 0x1e41, 0x00b6, 0x1e56, 0x1e81, 0x1e57, 0x1e83, 0x1e60, 0x1ef3, 0x1e84, 0x1e85, 0x1e61,
    0x00c0, 0x00c1, 0x00c2, 0x00c3, 0x00c4, 0x00c5, 0x00c6, 0x00c7, 0x00c8, 0x00c9, 0x00ca, 0x00cb, 0x00cc, 0x00cd, 0x00ce, 0x00cf,
    0x0174, 0x00d1, 0x00d2, 0x00d3, 0x00d4, 0x00d5, 0x00d6, 0x1e6a, 0x00d8, 0x00d9, 0x00da, 0x00db, 0x00dc, 0x00dd, 0x0176, 0x00df,
    0x00e0, 0x00e1, 0x00e2, 0x00e3, 0x00e4, 0x00e5, 0x00e6, 0x00e7, 0x00e8, 0x00e9, 0x00ea, 0x00eb, 0x00ec, 0x00ed, 0x00ee, 0x00ef,
    0x0175, 0x00f1, 0x00f2, 0x00f3, 0x00f4, 0x00f5, 0x00f6, 0x1e6b, 0x00f8, 0x00f9, 0x00fa, 0x00fb, 0x00fc, 0x00fd, 0x0177, 0x00ff,
};

using ByteTable = std::array<char16_t, 256>;

ByteTable upper_half_table(const std::array<char16_t, 96>& high) {
  ByteTable table{};
  for (std::size_t byte = 0; byte < 0xA0; ++byte) table[byte] = static_cast<char16_t>(byte);
  for (std::size_t byte = 0xA0; byte < 0x100; ++byte) table[byte] = high[byte - 0xA0];
  return table;
}

// The characters of one sequence, or nullopt when the code page refuses it.
std::optional<std::u16string> convert_sequence(UINT code_page, std::string_view bytes) {
  wchar_t units[8];
  const int count = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), units, 8);
  if (count <= 0) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(count));
}

// The characters of a span of whole sequences, or nullopt when the code page
// refuses any of it.
std::optional<std::u16string> convert_span(UINT code_page, std::string_view bytes) {
  if (bytes.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(bytes.size());
  const int count = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (count <= 0) return std::nullopt;
  std::u16string units(static_cast<std::size_t>(count), u'\0');
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, reinterpret_cast<wchar_t*>(units.data()), count);
  return units;
}

// Each byte of a single-byte code page, asked of the system once.
const ByteTable& single_byte_table(UINT code_page) {
  static std::mutex mutex;
  static std::unordered_map<UINT, ByteTable> tables;
  std::lock_guard lock(mutex);
  auto [entry, made] = tables.try_emplace(code_page);
  if (made) {
    for (int byte = 0; byte < 256; ++byte) {
      const char single = static_cast<char>(byte);
      const auto unit = convert_sequence(code_page, std::string_view(&single, 1));
      entry->second[static_cast<std::size_t>(byte)] = unit && unit->size() == 1 ? (*unit)[0] : REPLACEMENT;
    }
  }
  return entry->second;
}

std::string decode_by_table(std::string_view bytes, const ByteTable& table) {
  std::u16string units;
  units.reserve(bytes.size());
  for (const char byte : bytes) units.push_back(table[static_cast<unsigned char>(byte)]);
  return to_utf8(units);
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2 + 1);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(little_endian ? (second << 8) | first : (first << 8) | second));
  }
  if (bytes.size() % 2 != 0) units.push_back(REPLACEMENT);  // a lone last byte
  return to_utf8(units);                                    // unpaired surrogates become U+FFFD there
}

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// How many bytes the sequence that starts at `i` should have.
std::size_t sequence_length(Reading reading, UINT code_page, std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return 1;
  const auto next = [&](std::size_t k) {
    return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : static_cast<unsigned char>(0);
  };
  switch (reading) {
    case Reading::gb18030:
      if (!in(lead, 0x81, 0xFE)) return 1;
      return in(next(1), 0x30, 0x39) ? 4 : 2;
    case Reading::euc_jp:
      if (lead == 0x8F) return 3;
      return lead == 0x8E || in(lead, 0xA1, 0xFE) ? 2 : 1;
    case Reading::double_byte: return IsDBCSLeadByteEx(code_page, lead) ? 2 : 1;
    default: return 1;
  }
}

// The characters of sequences [first, last) (starts[k] is where sequence k
// begins), halving the span until each refused sequence stands alone: one
// that the code page refuses gives one U+FFFD, and ASCII bytes where its
// trail bytes should be are read again on their own.
void decode_span(std::string_view bytes, const std::vector<std::size_t>& starts, std::size_t first, std::size_t last,
                 UINT code_page, std::u16string& units) {
  const std::size_t begin = starts[first];
  const std::size_t end = starts[last];
  if (const auto converted = convert_span(code_page, bytes.substr(begin, end - begin))) {
    units += *converted;
    return;
  }
  if (last - first > 1) {
    const std::size_t middle = first + (last - first) / 2;
    decode_span(bytes, starts, first, middle, code_page, units);
    decode_span(bytes, starts, middle, last, code_page, units);
    return;
  }
  units.push_back(REPLACEMENT);
  for (std::size_t i = begin + 1; i < end; ++i)
    if (static_cast<unsigned char>(bytes[i]) < 0x80) units.push_back(static_cast<char16_t>(bytes[i]));
}

std::string decode_by_sequences(std::string_view bytes, const CodePage& page, UINT code_page) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < bytes.size();) {
    starts.push_back(i);
    i += std::min(sequence_length(page.reading, code_page, bytes, i), bytes.size() - i);
  }
  starts.push_back(bytes.size());
  std::u16string units;
  units.reserve(bytes.size());
  if (starts.size() > 1) decode_span(bytes, starts, 0, starts.size() - 1, code_page, units);
  return to_utf8(units);
}

// GB18030 where the system has it (Windows does); else its two-byte part,
// GBK. Big5 with the Hong Kong characters where the system has that code
// page; Windows' own 950 reads them as private-use characters.
UINT usable_code_page(const CodePage& page) {
  if (page.code_page == 54936 && !IsValidCodePage(54936)) return 936;
  if (page.code_page == 950 && IsValidCodePage(951)) return 951;
  return page.code_page;
}

// ISO-2022-JP by its escape sequences: ASCII, JIS X 0201 Roman, half-width
// katakana and JIS X 0208, the last read as Shift_JIS (code page 932) after
// the standard arithmetic from a JIS row and cell. A byte or pair that no
// state reads becomes U+FFFD; the decoder ends in ASCII.
std::string decode_iso_2022_jp(std::string_view bytes) {
  enum class State { ascii, roman, katakana, jis0208 };
  State state = State::ascii;
  std::u16string units;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char byte = at(i);
    if (byte == 0x1B && i + 2 < bytes.size()) {
      const unsigned char first = at(i + 1);
      const unsigned char second = at(i + 2);
      std::optional<State> next;
      if (first == '(' && second == 'B') next = State::ascii;
      if (first == '(' && second == 'J') next = State::roman;
      if (first == '(' && second == 'I') next = State::katakana;
      if (first == '$' && (second == '@' || second == 'B')) next = State::jis0208;
      if (next) {
        state = *next;
        i += 3;
        continue;
      }
    }
    switch (state) {
      case State::ascii:
      case State::roman:
        if (byte == 0x1B || byte >= 0x80) {
          units.push_back(REPLACEMENT);
        } else if (state == State::roman && byte == 0x5C) {
          units.push_back(0x00A5);
        } else if (state == State::roman && byte == 0x7E) {
          units.push_back(0x203E);
        } else {
          units.push_back(byte);
        }
        ++i;
        break;
      case State::katakana:
        units.push_back(byte >= 0x21 && byte <= 0x5F ? static_cast<char16_t>(0xFF61 - 0x21 + byte) : REPLACEMENT);
        ++i;
        break;
      case State::jis0208: {
        if (i + 1 >= bytes.size() || !in(byte, 0x21, 0x7E) || !in(at(i + 1), 0x21, 0x7E)) {
          units.push_back(REPLACEMENT);
          ++i;
          break;
        }
        const unsigned row = byte;
        const unsigned cell = at(i + 1);
        const unsigned lead = ((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0);
        const unsigned trail = (row & 1) ? cell + (cell >= 0x60 ? 0x20 : 0x1F) : cell + 0x7E;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const auto converted = convert_span(932, std::string_view(pair, 2));
        units += converted ? *converted : std::u16string(1, REPLACEMENT);
        i += 2;
        break;
      }
    }
  }
  return to_utf8(units);
}

}  // namespace

std::string decode_with_converter(std::string_view bytes, Encoding encoding) {
  if (encoding == Encoding::utf_16le) return decode_utf16(bytes, true);
  if (encoding == Encoding::utf_16be) return decode_utf16(bytes, false);
  if (encoding == Encoding::iso_8859_10) {
    static const ByteTable table = upper_half_table(ISO_8859_10_HIGH);
    return decode_by_table(bytes, table);
  }
  if (encoding == Encoding::iso_8859_14) {
    static const ByteTable table = upper_half_table(ISO_8859_14_HIGH);
    return decode_by_table(bytes, table);
  }
  const auto page = code_page_of(encoding);
  if (!page) return decode_utf8_lossy(bytes);
  switch (page->reading) {
    case Reading::single_byte: return decode_by_table(bytes, single_byte_table(page->code_page));
    case Reading::stateful: return decode_iso_2022_jp(bytes);
    default: {
      if (bytes.empty()) return {};
      return decode_by_sequences(bytes, *page, usable_code_page(*page));
    }
  }
}

}  // namespace veyra
