#pragma once

#include <string>
#include <string_view>

namespace veyra {

// Decodes `bytes` in one of the encodings that `encoding_for_label` names
// (other than "replacement", "x-user-defined" and "ISO-8859-16", which the
// decoder handles itself) into UTF-8, as the WHATWG Encoding Standard
// describes it: each byte or sequence that is not valid becomes U+FFFD. An
// encoding it does not know decodes as UTF-8. Defined by the converter the
// build has: ICU's (platform/linux/icu_charset_converter.cpp) or, where ICU
// is not to be had, the system's code pages
// (platform/windows/windows_charset_converter.cpp).
std::string decode_with_converter(std::string_view bytes, std::string_view encoding);

}  // namespace veyra
