#pragma once

#include <string>
#include <string_view>

namespace veyra {

// The bytes read as UTF-8, each invalid sequence (its longest valid-looking
// start, as the Unicode standard recommends) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace veyra
