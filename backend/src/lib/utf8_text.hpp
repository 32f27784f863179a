#pragma once

#include <string>
#include <string_view>

namespace veyra {

// The UTF-8 sequence that starts at byte `at` of `bytes`. A well-formed one
// (the shortest encoding of a code point up to U+10FFFF, not a surrogate)
// gives its code point; an ill-formed one covers its longest valid-looking
// start, at least one byte, as the Unicode standard recommends.
struct Utf8Sequence {
  std::size_t length;
  bool well_formed;
  char32_t code_point;  // 0 when ill-formed
};
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at);

// The bytes read as UTF-8, each invalid sequence (its longest valid-looking
// start, as the Unicode standard recommends) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8: shortest encodings of code points
// up to U+10FFFF, surrogates excluded.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF; the callers
// never hand a surrogate on).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace veyra
