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

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    const LeadByte kind = classify(lead);
    std::size_t valid = 1;  // bytes of the sequence seen to be well formed
    if (kind.length != 0 && i + 1 < bytes.size()) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      if (second >= kind.second_min && second <= kind.second_max) {
        valid = 2;
        while (valid < kind.length && i + valid < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[i + valid])))
          ++valid;
      }
    }
    if (kind.length != 0 && valid == kind.length) {
      text.append(bytes.substr(i, valid));
    } else {
      text += REPLACEMENT;
    }
    i += valid;
  }
  return text;
}

}  // namespace veyra
