#pragma once

#include <string>
#include <string_view>

#include "encodings.hpp"

namespace veyra {

// Decodes `bytes` in `encoding` (one of those the program does not decode
// itself: not UTF-8, replacement, x-user-defined or ISO-8859-16, which read
// as UTF-8 here) into UTF-8, as the WHATWG Encoding Standard describes it:
// each byte or sequence that is not valid becomes U+FFFD. Defined by the converter the
// build has: ICU's (platform/linux/icu_charset_converter.cpp) or, where ICU
// is not to be had, the system's code pages
// (platform/windows/windows_charset_converter.cpp).
std::string decode_with_converter(std::string_view bytes, Encoding encoding);

}  // namespace veyra
