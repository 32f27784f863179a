/*
 * Checks and reads JSON text byte by byte, tracking line and column so that each error is thrown
 * as a Failure naming its position. peek skips whitespace between tokens, and skip_value checks
 * the syntax of a whole value without keeping it, with enter bounding the nesting.
 * read_scalar_value gives back strings, numbers and literals as Json and refuses containers.
 * Strings are decoded strictly: escapes, including surrogate pairs, become UTF-8, raw control
 * bytes are refused, and raw UTF-8 sequences are validated and copied.
 */
#include "strict_json_reader.hpp"

#include "utf8_text.hpp"

namespace veyra {

void StrictJsonReader::fail_here(std::string_view message) {
  // column_ counts the bytes consumed since the last newline, so the position given is just after
  // the last consumed byte.
  throw Failure{std::string(message) + " at line " + std::to_string(line_) + " column " + std::to_string(column_)};
}

void StrictJsonReader::fail_at_next(std::string_view message) {
  // Consumes the offending byte first so the column points at it; at the end of the text nothing
  // is consumed.
  if (pos_ < text_.size()) advance();
  fail_here(message);
}

void StrictJsonReader::advance() {
  if (text_[pos_++] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
}

int StrictJsonReader::peek() {
  for (;;) {
    const int c = next_byte();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    advance();
  }
}

void StrictJsonReader::enter() {
  if (++depth_ > RECORDS_DEPTH_LIMIT) fail_here("recursion limit exceeded");
}

// Drives the element loop: false once ] is consumed, true when another element follows. A first
// call only looks for ]; later calls need a comma, and a comma followed by ] is refused, so [1,]
// fails as a trailing comma.
bool StrictJsonReader::next_element(bool first) {
  int c = peek();
  if (c == ']') {
    advance();
    return false;
  }
  if (first) return true;
  if (c == END) fail_here("EOF while parsing a list");
  if (c != ',') fail_at_next("expected `,` or `]`");
  advance();
  c = peek();
  if (c == ']') fail_at_next("trailing comma");
  return true;
}

// Containers are refused with the caller's description, e.g. "a string" on [ gives "invalid type:
// sequence, expected a string".
Json StrictJsonReader::read_scalar_value(std::string_view expected) {
  const int c = peek();
  if (c == '[') fail_at_next("invalid type: sequence, expected " + std::string(expected));
  if (c == '{') fail_at_next("invalid type: map, expected " + std::string(expected));
  if (c == '"') {
    advance();
    return Json(read_string_body());
  }
  if (c == '-' || (c >= '0' && c <= '9')) return read_number();
  if (c == 't') return read_literal("true", Json(true));
  if (c == 'f') return read_literal("false", Json(false));
  if (c == 'n') return read_literal("null", Json(nullptr));
  if (c == END) fail_here("EOF while parsing a value");
  fail_at_next("expected value");
}

void StrictJsonReader::skip_value() {
  const int c = peek();
  if (c == '{') {
    advance();
    enter();
    if (peek() == '}') {
      advance();
    } else {
      for (;;) {
        const int k = peek();
        if (k == END) fail_here("EOF while parsing an object");
        if (k != '"') fail_at_next("key must be a string");
        advance();
        read_string_body();
        const int colon = peek();
        if (colon == END) fail_here("EOF while parsing an object");
        if (colon != ':') fail_at_next("expected `:`");
        advance();
        skip_value();
        const int after = peek();
        if (after == ',') {
          advance();
          if (peek() == '}') fail_at_next("trailing comma");
          continue;
        }
        if (after == '}') {
          advance();
          break;
        }
        if (after == END) fail_here("EOF while parsing an object");
        fail_at_next("expected `,` or `}`");
      }
    }
    leave();
    return;
  }
  if (c == '[') {
    advance();
    enter();
    for (bool first = true; next_element(first); first = false) skip_value();
    leave();
    return;
  }
  // A scalar is read only to check it, and the result is dropped.
  read_scalar_value("any value");
}

Json StrictJsonReader::read_literal(std::string_view word, Json value) {
  for (const char expected : word) {
    if (next_byte() == END) fail_here("EOF while parsing a value");
    advance();
    // Each byte is consumed before it is compared, so for trux the error points just past x, and
    // tru at the end of the text fails as EOF.
    if (text_[pos_ - 1] != expected) fail_here("expected ident");
  }
  return value;
}

bool StrictJsonReader::at_digit() const {
  const int c = next_byte();
  return c >= '0' && c <= '9';
}

void StrictJsonReader::digits_required() {
  if (next_byte() == END) fail_here("EOF while parsing a value");
  if (!at_digit()) fail_at_next("invalid number");
  while (at_digit()) advance();
}

// Follows the JSON number grammar: an optional minus, then a single 0 or a run of digits, then an
// optional fraction and an optional exponent, each needing at least one digit. A leading 0 ends
// the integer part, so in 01 only the 0 is read here.
Json StrictJsonReader::read_number() {
  const std::size_t start = pos_;
  if (next_byte() == '-') advance();
  if (next_byte() == '0') {
    advance();
  } else {
    digits_required();
  }
  if (next_byte() == '.') {
    advance();
    digits_required();
  }
  if (next_byte() == 'e' || next_byte() == 'E') {
    advance();
    if (next_byte() == '+' || next_byte() == '-') advance();
    digits_required();
  }
  // The token is well-formed; the JSON library gives it the same integer or
  // floating-point type it gives a number in the bridge's arguments.
  Json number = Json::parse(text_.substr(start, pos_ - start), nullptr, false);
  // A well-formed token that the library still refuses is reported as out of range.
  if (number.is_discarded()) fail_here("number out of range");
  return number;
}

int StrictJsonReader::hex_digit() {
  const int c = next_byte();
  if (c == END) fail_here("EOF while parsing a string");
  advance();
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  fail_here("invalid escape");
}

unsigned StrictJsonReader::hex_escape() {
  unsigned value = 0;
  // Four hex digits, most significant first: 00e9 gives 0xE9.
  for (int i = 0; i < 4; ++i) value = value * 16 + static_cast<unsigned>(hex_digit());
  return value;
}

void StrictJsonReader::read_escape(std::string& out) {
  const int c = next_byte();
  if (c == END) fail_here("EOF while parsing a string");
  advance();
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: fail_here("invalid escape");
  }
  unsigned code = hex_escape();
  if (code >= 0xDC00 && code <= 0xDFFF) fail_here("lone trailing surrogate in hex escape");
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (text_.substr(pos_, 2) != "\\u") fail_here("lone leading surrogate in hex escape");
    advance();
    advance();
    const unsigned low = hex_escape();
    if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, code);
}

// One UTF-8 sequence copied as it stands; anything but a well-formed,
// shortest encoding of a code point outside the surrogates is refused.
void StrictJsonReader::read_utf8_sequence(std::string& out) {
  const auto lead = static_cast<unsigned char>(text_[pos_]);
  std::size_t length = 0;
  unsigned code = 0;
  // Leads C0 and C1 could only start overlong two-byte forms, and leads from F5 up would exceed
  // 0x10FFFF, so they fall to the refusal along with continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    fail_at_next("invalid unicode code point");
  }
  const std::size_t start = pos_;
  advance();
  for (std::size_t i = 1; i < length; ++i) {
    const int c = next_byte();
    if (c == END) fail_here("EOF while parsing a string");
    if ((c & 0xC0) != 0x80) fail_at_next("invalid unicode code point");
    advance();
    code = (code << 6) | (static_cast<unsigned>(c) & 0x3Fu);
  }
  // Overlong three- and four-byte forms are caught once decoded: E0 80 80 decodes to 0, below
  // 0x800, and F4 90 80 80 decodes to 0x110000, above the limit.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) fail_here("invalid unicode code point");
  // The original bytes are copied, not re-encoded.
  out.append(text_.substr(start, length));
}

std::string StrictJsonReader::read_string_body() {
  std::string out;
  for (;;) {
    const int c = next_byte();
    if (c == END) fail_here("EOF while parsing a string");
    if (c == '"') {
      advance();
      return out;
    }
    if (c == '\\') {
      advance();
      read_escape(out);
    } else if (c < 0x20) {
      // Raw bytes below 0x20 must be written as escapes.
      fail_at_next("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (c < 0x80) {
      advance();
      out += static_cast<char>(c);
    } else {
      read_utf8_sequence(out);
    }
  }
}

}  // namespace veyra
