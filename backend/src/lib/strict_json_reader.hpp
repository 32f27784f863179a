#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json_values.hpp"

namespace veyra {

// How deep the saved records' text may nest, what they skip included. Not
// MAX_JSON_DEPTH, the limit of outside values: a state file has always been
// refused past this depth, with the text "recursion limit exceeded", and one
// the program refused before it refuses still. Real records lie three
// levels deep.
inline constexpr int RECORDS_DEPTH_LIMIT = 128;

// A strict reader of JSON text, token by token, for the saved records: they
// must refuse what a general JSON parser accepts silently (a repeated key,
// which is theirs to find), and every message must carry the line and column
// where the fault was found: the column counts the bytes of its line up to
// and including the faulty one. The first fault throws `Failure`; whoever
// starts a reading catches it there, so it goes no further.
class StrictJsonReader {
 public:
  struct Failure {
    std::string message;
  };

  static constexpr int END = -1;

  explicit StrictJsonReader(std::string_view text) : text_(text) {}

  // The next byte after JSON whitespace, not consumed; END at the end.
  int peek();
  void advance();

  [[noreturn]] void fail_here(std::string_view message);
  // A fault in the next byte: the position names that byte.
  [[noreturn]] void fail_at_next(std::string_view message);

  // Around every object and list read: nesting deeper than
  // RECORDS_DEPTH_LIMIT is refused rather than followed down the stack.
  void enter();
  void leave() { --depth_; }

  // Steps to the next element of a list; false (with the `]` consumed) when
  // the list ends there.
  bool next_element(bool first);
  // The rest of a string whose opening quotation mark is consumed.
  std::string read_string_body();
  // A string, number, boolean or null, as a JSON value for the field readers
  // (whose messages are the same for text and for a parsed value).
  Json read_scalar_value(std::string_view expected);
  void skip_value();

 private:
  int next_byte() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : END; }
  Json read_literal(std::string_view word, Json value);
  bool at_digit() const;
  void digits_required();
  Json read_number();
  int hex_digit();
  unsigned hex_escape();
  void read_escape(std::string& out);
  void read_utf8_sequence(std::string& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  int depth_ = 0;
};

}  // namespace veyra
