#pragma once

#include <string>
#include <string_view>

namespace veyra {

// What every HTTP transport of the program holds to, whatever library or
// system service carries the request.

// Redirects followed in a row before the request fails.
inline constexpr int MAX_HTTP_REDIRECTS = 10;

// Only these schemes, for the first address and for every redirect.
bool is_allowed_http_scheme(std::string_view scheme);

// A header name is an HTTP token; a value holds no line break or other
// control byte but the tab, so nothing can end a header line early.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// The text of a request that fails on an error status (the words libcurl uses).
std::string error_status_text(int status);

// Whether a method sends an empty body as "Content-Length: 0", as browsers do.
bool sends_empty_content_length(std::string_view method);

}  // namespace veyra
