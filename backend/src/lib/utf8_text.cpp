/*
 * Reads UTF-8 one sequence at a time and writes code points back as UTF-8. `utf8_sequence_at` is
 * the only reader. Lossy decoding and validation walk the bytes with it and advance by the length
 * it reports, which is at least one, so every walk ends.
 */
#include "utf8_text.hpp"

namespace veyra {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

struct LeadByte {
  std::size_t length;  // 0: the byte cannot start a sequence
  unsigned char second_min;
  unsigned char second_max;
};

// The allowed second bytes exclude overlong forms, surrogates and values
// above U+10FFFF.
LeadByte classify(unsigned char byte) {
  // C0, C1 and F5–FF fall through to length 0. E0 needs A0–BF next, ED stops at 9F, F0 starts at
  // 90 and F4 ends at 8F.
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return {1, true, lead};
  const LeadByte kind = classify(lead);
  // `i` must be below the size. A bad lead, a lead at the end or a second byte out of range gives
  // one ill-formed byte, so the next byte is read afresh.
  if (kind.length == 0 || i + 1 >= bytes.size()) return {1, false, 0};
  const auto second = static_cast<unsigned char>(bytes[i + 1]);
  if (second < kind.second_min || second > kind.second_max) return {1, false, 0};
  // The lead keeps its low 7 − length bits. Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  char32_t code_point = lead & (0xFF >> (kind.length + 1));
  std::size_t valid = 1;
  while (valid < kind.length && i + valid < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[i + valid]))) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i + valid]) & 0x3F);
    ++valid;
  }
  // A cut-off sequence covers the bytes read so far: E2 82 followed by "A" is one two-byte
  // ill-formed run, and "A" is read next.
  if (valid != kind.length) return {valid, false, 0};
  return {valid, true, code_point};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  // Measured first: a text of broken bytes grows to three times their size,
  // and growing by doubling would hold twice that for a moment.
  std::size_t size = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto sequence = utf8_sequence_at(bytes, i);
    // Example: a lone 0xFF adds 3 to the size, an ASCII byte 1.
    size += sequence.well_formed ? sequence.length : REPLACEMENT.size();
    i += sequence.length;
  }
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto sequence = utf8_sequence_at(bytes, i);
    if (sequence.well_formed) text.append(bytes.substr(i, sequence.length));
    else text += REPLACEMENT;
    i += sequence.length;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto sequence = utf8_sequence_at(bytes, i);
    if (!sequence.well_formed) return false;
    i += sequence.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace veyra
