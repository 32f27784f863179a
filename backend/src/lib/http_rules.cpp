/*
 * Checks every HTTP transport applies to a request: the scheme, the bytes of header names and
 * values, the text of an error status, and which methods send an empty body with a zero length.
 */
#include "http_rules.hpp"

namespace veyra {

bool is_allowed_http_scheme(std::string_view scheme) {
  // Folds ASCII upper case only, so "HTTPS" and "Https" pass while any other byte is compared as
  // it stands.
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string folded;
  for (const char c : scheme) folded += lower(c);
  return folded == "http" || folded == "https";
}

bool is_valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Refuses bytes 0x00 to 0x1F except tab, and DEL. Bytes from 0x80 up pass, so UTF-8 text in a
    // value is kept.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

std::string error_status_text(int status) { return "The requested URL returned error: " + std::to_string(status); }

bool sends_empty_content_length(std::string_view method) { return method == "PUT" || method == "PATCH" || method == "POST"; }

}  // namespace veyra
