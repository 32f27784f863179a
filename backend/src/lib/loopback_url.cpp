/*
 * Builds the request target of a loopback http URL by reading the text after the authority as a
 * browser would. The input is cleaned, then split on "/" or "\" into segments. Dot segments are
 * resolved, and path and query bytes are percent-encoded with different sets. The fragment is
 * dropped. LoopbackUrl then joins the fixed host, the port and that target.
 */
#include "loopback_url.hpp"

#include <vector>

#include "utf8_text.hpp"

namespace veyra {
namespace {

enum class EncodeSet { Path, Query };

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // The C0 control set: controls and everything above "~".
  if (byte < 0x20 || byte > 0x7E) return true;
  switch (byte) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>': return true;
    case '\'': return set == EncodeSet::Query;
    case '?':
    case '^':
    case '`':
    case '{':
    case '}': return set == EncodeSet::Path;
    default: return false;
  }
}

void append_encoded(std::string& out, char c, EncodeSet set) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  if (!in_encode_set(byte, set)) {
    out += c;
    return;
  }
  out += '%';
  // Writes the high nibble first, in upper case, so a space (0x20) becomes "%20". "%" is not in
  // either set, so existing escapes stay as written.
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0F];
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_ascii_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  for (const auto form : {"..", ".%2e", "%2e.", "%2e%2e"})
    if (equals_ignoring_ascii_case(segment, form)) return true;
  return false;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The input as the URL reader sees it: trailing C0 controls and blanks cut
// off, then every tab, line feed and carriage return removed.
std::string cleaned_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') kept += c;
  // Invalid bytes become U+FFFD, which is later escaped as "%EF%BF%BD".
  return decode_utf8_lossy(kept);
}

}  // namespace

std::string url_request_target(std::string_view after_authority) {
  const std::string input = cleaned_input(after_authority);
  const std::size_t end = input.size();
  std::size_t at = 0;
  // One leading separator is skipped so the first segment does not start empty. Empty input still
  // yields one empty segment, giving "/".
  if (at < end && is_separator(input[at])) ++at;

  std::vector<std::string> segments;
  std::string segment;
  for (;; ++at) {
    const bool done = at == end;
    const char c = done ? '\0' : input[at];
    if (!done && !is_separator(c) && c != '?' && c != '#') {
      append_encoded(segment, c, EncodeSet::Path);
      continue;
    }
    // A segment ended by "?", "#" or the end is the last one. A dot segment there leaves an empty
    // segment so the trailing slash stays: "/a/b/.." gives ["a", ""], which becomes "/a/".
    const bool more_follows = !done && is_separator(c);
    if (is_double_dot(segment)) {
      // ".." at the root pops nothing, so "/../x" gives "/x".
      if (!segments.empty()) segments.pop_back();
      if (!more_follows) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (!more_follows) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    segment.clear();
    if (!more_follows) break;
  }

  std::string target;
  for (const auto& kept : segments) target += '/' + kept;
  // Only a "?" can stop the path loop before the end other than "#". The query runs up to "#", and
  // the fragment is never copied.
  if (at < end && input[at] == '?') {
    target += '?';
    for (++at; at < end && input[at] != '#'; ++at) append_encoded(target, input[at], EncodeSet::Query);
  }
  return target;
}

std::string LoopbackUrl::text() const { return "http://" + host() + ":" + std::to_string(port) + target; }

LoopbackUrl read_loopback_url(std::uint16_t port, std::string_view path) { return {port, url_request_target(path)}; }

}  // namespace veyra
