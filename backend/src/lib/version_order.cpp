/*
 * Compares version strings as lists of numbers: `parse_version` cuts a string into numeric
 * components, and `is_newer_version` compares two such lists.
 */
#include "version_order.hpp"

#include <algorithm>
#include <limits>

#include "unicode_text.hpp"

namespace veyra {

std::vector<std::uint32_t> parse_version(std::string_view text) {
  text = trim_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint32_t> numbers;
  for (;;) {
    // '.', '-' and '+' all split, so "v1.2.3-beta.4" gives 1, 2, 3, 0, 4; text with no separator
    // still gives one number.
    const auto end = text.find_first_of(".-+");
    numbers.push_back(parse_version_component(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return numbers;
}

std::uint32_t parse_version_component(std::string_view piece) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // A component above 32 bits becomes 0. Reading stops at the first non-digit, so "10rc" is 10.
    if (value > MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Missing components count as 0, so "1.2" and "1.2.0" are equal.
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace veyra
