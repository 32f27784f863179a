/*
 * Checks an address against fixed prefix patterns, each a literal prefix followed by "*".
 */
#include "url_opener.hpp"

#include <span>

namespace veyra {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches(std::string_view pattern, std::string_view url) {
  const auto prefix = pattern.substr(0, pattern.size() - 1);  // every pattern ends in "*"
  if (url.size() < prefix.size()) return false;
  const auto scheme_end = prefix.find(':');
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = i < scheme_end ? lower(url[i]) : url[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool in_scope(std::span<const std::string_view> scope, std::string_view url) {
  // Any space, control byte or DEL refuses the address before a pattern is tried; bytes above 0x7F
  // pass.
  for (const unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  for (const auto pattern : scope)
    if (matches(pattern, url)) return true;
  return false;
}

}  // namespace

bool url_in_opener_scope(std::string_view url) { return in_scope(OPENER_URL_SCOPE, url); }

bool url_in_web_scope(std::string_view url) { return in_scope(WEB_URL_SCOPE, url); }

}  // namespace veyra
