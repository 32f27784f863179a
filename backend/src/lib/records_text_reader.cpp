// Reading the records from JSON text: their shapes over the strict reader's
// tokens, each fault at its line and column.
#include <array>
#include <cstddef>

#include "record_layouts.hpp"
#include "records.hpp"
#include "strict_json_reader.hpp"

namespace veyra {
namespace {

using namespace record_layout;

// Adds the records' shapes on top of the strict reader's token calls, which it inherits privately
// so that only root is reachable.
class TextReader : private StrictJsonReader {
 public:
  using StrictJsonReader::StrictJsonReader;

  // Anything after the record except whitespace is refused; failures raised by the fail_ calls end
  // parsing and are turned here into the returned error.
  template <class Record>
  Result<Record> root() {
    try {
      Record record = read_record<Record>();
      if (peek() != END) fail_at_next("trailing characters");
      return record;
    } catch (const Failure& failure) {
      return fail(failure.message);
    }
  }

 private:
  // The first character chooses the object or the array shape; a scalar is refused with a type
  // error naming the record.
  template <class Record>
  Record read_record() {
    const int c = peek();
    if (c == '{') return read_object<Record>();
    if (c == '[') return read_array<Record>();
    refuse_scalar(Layout<Record>::name);
  }

  template <class Record>
  Record read_object() {
    advance();
    enter();
    Record record{};
    // Marks which layout fields have appeared, for the duplicate check and for the missing-field
    // check after the closing brace.
    std::array<bool, FIELD_COUNT<Record>> seen{};
    int c = peek();
    if (c == '}') {
      advance();
    } else {
      for (;;) {
        if (c == END) fail_here("EOF while parsing an object");
        if (c != '"') fail_at_next("key must be a string");
        advance();
        const std::string key = read_string_body();
        const auto index = field_index<Record>(key);
        // Repeats are refused only for known keys; an unknown key may appear any number of times.
        if (index && seen[*index]) fail_here("duplicate field `" + key + "`");
        c = peek();
        if (c == END) fail_here("EOF while parsing an object");
        if (c != ':') fail_at_next("expected `:`");
        advance();
        if (index) {
          with_field<Record>(*index, [&](const auto& field) { read_member(record.*(field.member)); });
          seen[*index] = true;
        } else {
          // The unknown key's value is consumed whole so the next token is the separator.
          skip_value();
        }
        c = peek();
        if (c == ',') {
          advance();
          c = peek();
          if (c == '}') fail_at_next("trailing comma");
          continue;
        }
        if (c == '}') {
          advance();
          break;
        }
        if (c == END) fail_here("EOF while parsing an object");
        fail_at_next("expected `,` or `}`");
      }
    }
    // The first field missing in layout order is reported after the object closes.
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (!seen[i]) fail_here("missing field `" + std::string(field_key<Record>(i)) + "`");
    leave();
    return record;
  }

  template <class Record>
  Record read_array() {
    advance();
    enter();
    Record record{};
    std::size_t count = 0;
    // One value per field, in layout order; an early close fails with the number read, e.g. 2
    // values for a Subscription give "invalid length 2, expected struct Subscription with 9
    // elements".
    for_each_field<Record>([&](const auto& field) {
      if (!next_element(count == 0)) fail_here(invalid_record_length<Record>(count));
      read_member(record.*(field.member));
      ++count;
    });
    const int c = peek();
    if (c == END) fail_here("EOF while parsing a list");
    // A comma after the last field is refused at what follows it: a `]` as a trailing comma,
    // anything else as trailing characters.
    if (c == ',') {
      // A value beyond the last field: refused where it starts.
      advance();
      if (peek() == ']') fail_at_next("trailing comma");
      fail_at_next("trailing characters");
    }
    if (c != ']') fail_at_next("trailing characters");
    advance();
    leave();
    return record;
  }

  // The list is always an array; list.empty() marks the first element for next_element.
  void read_member(std::vector<Subscription>& list) {
    const int c = peek();
    if (c != '[') refuse_scalar("a sequence");
    advance();
    enter();
    while (next_element(list.empty())) list.push_back(read_record<Subscription>());
    leave();
  }
  void read_member(AppSettings& settings) { settings = read_record<AppSettings>(); }
  template <class T>
  void read_member(T& value) {
    static_assert(!IS_RECORD<T>);
    // The scalar is read with `expected` for its type message, then converted, for example with
    // read_u16's range check.
    auto read = read_scalar<T>(read_scalar_value(expected_scalar<T>()));
    if (!read) fail_here(read.error());
    value = std::move(*read);
  }

  // A value where `expected` is wanted that is not of its shape: a type
  // error naming what was found.
  [[noreturn]] void refuse_scalar(std::string_view expected) { fail_here(invalid_type(read_scalar_value(expected), expected)); }
};

}  // namespace

// A fresh reader per call; the other two readers below work the same way.
Result<PersistedState> read_persisted_state(std::string_view text) { return TextReader(text).root<PersistedState>(); }
Result<AppSettings> read_app_settings(std::string_view text) { return TextReader(text).root<AppSettings>(); }
Result<Subscription> read_subscription(std::string_view text) { return TextReader(text).root<Subscription>(); }

}  // namespace veyra
