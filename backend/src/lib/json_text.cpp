#include "json_text.hpp"

#include <optional>

#include "utf8_text.hpp"

namespace veyra {

Result<Json> parse_json_text(std::string_view text, const Json::parser_callback_t& callback) {
  // The library would skip a leading byte-order mark silently; as text before
  // the value it is an error like any other.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("syntax error at line 1, column 1: unexpected byte-order mark before the JSON value");
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

namespace {

// The code unit of a "\uXXXX" escape at the start of `text`.
std::optional<unsigned> escaped_unit(std::string_view text) {
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (const char c : text.substr(2, 4)) {
    unit <<= 4;
    if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string readable_json_text(std::string_view bytes) {
  const std::string text = decode_utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    const std::string_view rest = std::string_view(text).substr(i);
    const auto unit = escaped_unit(rest);
    if (!unit) {
      // Any other escape (or a broken one, for the reader to refuse) is two
      // characters that end no string.
      out.append(rest.substr(0, 2));
      i += rest.size() >= 2 ? 2 : 1;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const auto next = escaped_unit(rest.substr(6));
      if (next && is_low_surrogate(*next)) {
        out.append(rest.substr(0, 12));
        i += 12;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      out += "\\ufffd";
    } else {
      out.append(rest.substr(0, 6));
    }
    i += 6;
  }
  return out;
}

}  // namespace veyra
