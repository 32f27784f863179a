#pragma once

#include <string>
#include <string_view>

namespace veyra {

// The text helpers for the parts of an address (schemes, hosts, paths,
// credentials).

// `text` with the ASCII letters A–Z in lower case; every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// `text` with each "%XX" (two hexadecimal digits) as its byte; a "%" not
// followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace veyra
