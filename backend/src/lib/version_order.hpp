#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace veyra {

// A version text as numbers: blanks trimmed, every leading lowercase "v"
// dropped, split at ".", "-" and "+" (empty pieces count). Never empty.
std::vector<std::uint32_t> parse_version(std::string_view text);

// The leading ASCII digits of one piece; 0 without any or above 4294967295.
std::uint32_t parse_version_component(std::string_view piece);

// Strictly newer, position by position, a missing position counting as 0.
// Letters and pre-release parts add no order of their own.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace veyra
