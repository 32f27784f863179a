#pragma once

#include <string>
#include <string_view>

namespace veyra {

// The Unicode White_Space characters: what the relay, the node count and the
// version reader treat as blank (far more than JSON's four).
bool is_unicode_white_space(char32_t c);

// `text` without the White_Space characters at its start, at its end, or both.
// Bytes that are no valid UTF-8 count as text, never as white space.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Empty or nothing but White_Space.
bool is_blank(std::string_view text);

// Full Unicode upper-casing, independent of the user's locale: "get" is
// "GET" and "ß" is "SS".
std::string to_unicode_upper(std::string_view text);

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text);

// UTF-8 text as UTF-16; each invalid sequence becomes U+FFFD, as
// `decode_utf8_lossy` replaces it.
std::u16string to_utf16(std::string_view text);

}  // namespace veyra
