#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "encodings.hpp"

namespace veyra {

// The `charset` parameter of a Content-Type value, unquoted; nullopt when
// there is none.
std::optional<std::string> charset_parameter(std::string_view content_type);

// The encoding that a label stands for, by the WHATWG Encoding Standard's
// label table ("latin1" is windows-1252, "gb2312" is GBK); nullopt for a
// label the standard does not know.
std::optional<Encoding> encoding_for_label(std::string_view label);

// Decodes `bytes` in `encoding` into UTF-8; bytes that are not valid in it
// become U+FFFD.
std::string decode_with_encoding(std::string_view bytes, Encoding encoding);

// An answer body as text: a byte-order mark decides the encoding and is
// removed; otherwise the content type's charset does, UTF-8 when it names
// none or one that is unknown.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);
// The same, taking the bytes over: a body that is already well-formed UTF-8
// becomes the text itself, without a copy.
std::string decode_body_text(std::string&& bytes, std::string_view content_type);

// Whether `decode_body_text` takes these bytes over as they are; else it
// writes a text beside them, of at most `DECODED_BYTES_PER_BYTE` times their
// size (a broken byte becomes U+FFFD, three bytes).
bool body_text_takes_the_bytes(std::string_view bytes, std::string_view content_type);
inline constexpr std::size_t DECODED_BYTES_PER_BYTE = 3;

}  // namespace veyra
