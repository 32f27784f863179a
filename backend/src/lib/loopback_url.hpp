#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veyra {

// The path and query that an http URL's request line carries, read from the
// text that follows the URL's authority the way browsers read URLs (the
// WHATWG URL Standard): trailing blanks and control characters are dropped,
// tabs and line breaks removed, "\" separates segments like "/", "." and ".."
// segments (also written "%2e") are resolved, the path percent-encode set is
// escaped in the path and the special-query set in the query, with upper-case
// hex; existing escapes and a lone "%" stay as they are; the fragment is
// dropped. Bytes that are not UTF-8 read as U+FFFD. The result is ASCII and
// always starts with "/".
std::string url_request_target(std::string_view after_authority);

// "http://127.0.0.1:" + port followed by `path` read as a URL. `path` must
// start with "/" or "\" (anything else would be read as part of the port or
// the host), which `normalize_controller_path` guarantees. The text is
// already in its final, escaped form: an HTTP layer sends it as it stands.
struct LoopbackUrl {
  std::uint16_t port = 0;
  std::string target;  // path and query, as on the request line

  std::string host() const { return "127.0.0.1"; }
  std::string text() const;
};

LoopbackUrl read_loopback_url(std::uint16_t port, std::string_view path);

}  // namespace veyra
