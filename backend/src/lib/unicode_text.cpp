/*
 * Trims Unicode white space from UTF-8 views and converts between UTF-8 and UTF-16, all through
 * `utf8_sequence_at`. Trimming moves one code point at a time from either end and stops at the
 * first bytes that are not one well-formed sequence, so broken bytes stay as text. Neither
 * conversion fails: each ill-formed sequence or unpaired surrogate becomes U+FFFD.
 */
#include "unicode_text.hpp"

#include <optional>

#include "utf8_text.hpp"

namespace veyra {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes
};

// The code point at the start of `text`; nullopt for bytes that are no
// well-formed UTF-8 sequence.
std::optional<CodePoint> first_code_point(std::string_view text) {
  const auto sequence = utf8_sequence_at(text, 0);
  if (!sequence.well_formed) return std::nullopt;
  return CodePoint{sequence.code_point, sequence.length};
}

// The start of the code point that ends at `end`, or nullopt when the bytes
// before `end` are no well-formed sequence.
std::optional<std::size_t> last_code_point_start(std::string_view text, std::size_t end) {
  // Tries the last one to four bytes as a single sequence. A failed try may only grow while its
  // first byte is a continuation byte (10xxxxxx), because any other byte begins its own sequence.
  // Example: for "a\xC3\xA9" and end 3, "\xA9" fails but is a continuation byte, then "\xC3\xA9"
  // reads as one two-byte sequence, and 1 is returned.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    const auto point = first_code_point(text.substr(start, length));
    if (point && point->length == length) return start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  while (!text.empty()) {
    const auto point = first_code_point(text);
    if (!point || !is_unicode_white_space(point->value)) break;
    text.remove_prefix(point->length);
  }
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (!text.empty()) {
    const auto start = last_code_point_start(text, text.size());
    if (!start) break;
    const auto point = first_code_point(text.substr(*start));
    // `point` needs no check: a start is returned only where the bytes read as one well-formed
    // sequence.
    if (!is_unicode_white_space(point->value)) break;
    text.remove_suffix(text.size() - *start);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

// Trimming the start alone is enough, because it empties the text only when every code point is
// white space.
bool is_blank(std::string_view text) { return trim_white_space_start(text).empty(); }

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto put = [&out](char32_t c) { append_utf8(out, c); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      put(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      put(0xFFFD);  // an unpaired surrogate
    } else {
      put(unit);
    }
  }
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = utf8_sequence_at(text, i);
    const char32_t c = sequence.well_formed ? sequence.code_point : 0xFFFD;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace veyra
