/*
 * Reads and writes the saved records from JSON text, from parsed JSON values, and back to text or
 * an ordered JSON value, all driven by one field table per record. Text goes through TextReader,
 * which walks the strict reader's tokens and reports each fault at its position. Parsed values go
 * through read_record_value, which applies the same rules without positions. Both accept a record
 * either as an object keyed by field name, where unknown keys are ignored and every known key is
 * required, or as an array giving each field by position. Writers walk the same table, so keys
 * always come out in layout order, compact at level COMPACT or indented from level 0.
 */
#include "records.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>

#include "strict_json_reader.hpp"

namespace veyra {
namespace {

// ---------------------------------------------------------------------------
// The records' layouts: one table per record drives reading and writing.

template <class Record, class Member>
struct Field {
  std::string_view key;
  // The member this key fills; `record.*(field.member)` reaches it, so one table serves both
  // reading and writing.
  Member Record::*member;
};

template <class Record>
struct Layout;

template <>
struct Layout<Subscription> {
  // Used as the expected-type text in type errors and in the length message.
  static constexpr std::string_view name = "struct Subscription";
  // Tuple order is each value's position in the array shape and the written key order; adding a
  // field here changes FIELD_COUNT and so the required array length.
  static constexpr std::tuple fields{
      Field{"id", &Subscription::id},
      Field{"name", &Subscription::name},
      Field{"url", &Subscription::url},
      Field{"remark", &Subscription::remark},
      Field{"enabled", &Subscription::enabled},
      Field{"status", &Subscription::status},
      Field{"nodeCount", &Subscription::node_count},
      Field{"lastUpdatedAt", &Subscription::last_updated_at},
      Field{"lastError", &Subscription::last_error},
  };
};

template <>
struct Layout<AppSettings> {
  static constexpr std::string_view name = "struct AppSettings";
  static constexpr std::tuple fields{
      Field{"systemProxyEnabled", &AppSettings::system_proxy_enabled},
      Field{"mode", &AppSettings::mode},
      Field{"mixedPort", &AppSettings::mixed_port},
      Field{"controllerPort", &AppSettings::controller_port},
      Field{"activeSubscriptionId", &AppSettings::active_subscription_id},
      Field{"selectedNodeName", &AppSettings::selected_node_name},
      Field{"controllerSecret", &AppSettings::controller_secret},
  };
};

template <>
struct Layout<PersistedState> {
  static constexpr std::string_view name = "struct PersistedState";
  static constexpr std::tuple fields{
      Field{"subscriptions", &PersistedState::subscriptions},
      Field{"settings", &PersistedState::settings},
  };
};

// 9 for Subscription, 7 for AppSettings, 2 for PersistedState; it sizes the seen arrays and the
// array-shape length check.
template <class Record>
constexpr std::size_t FIELD_COUNT = std::tuple_size_v<decltype(Layout<Record>::fields)>;

// Calls `visit(field)` for every field in declaration order.
template <class Record, class Visit>
void for_each_field(Visit&& visit) {
  // A fold over the tuple, so each call to `visit` sees its field with its own member type; this
  // is why every visitor here is a generic lambda.
  std::apply([&](const auto&... field) { (visit(field), ...); }, Layout<Record>::fields);
}

// Calls `visit(field)` for the field at `index`.
template <class Record, class Visit>
void with_field(std::size_t index, Visit&& visit) {
  // Walks every field and fires only at the matching position, since tuple elements cannot be
  // indexed at run time; an index at or past FIELD_COUNT calls nothing.
  std::size_t at = 0;
  for_each_field<Record>([&](const auto& field) {
    if (at++ == index) visit(field);
  });
}

// Linear search by key; an unknown key gives no index, which the readers treat as a key to skip or
// ignore.
template <class Record>
std::optional<std::size_t> field_index(std::string_view key) {
  std::optional<std::size_t> found;
  std::size_t at = 0;
  for_each_field<Record>([&](const auto& field) {
    if (field.key == key) found = at;
    ++at;
  });
  return found;
}

template <class Record>
std::string_view field_key(std::size_t index) {
  // Stays empty when `index` is out of range, because with_field then never calls the visitor.
  std::string_view key;
  with_field<Record>(index, [&](const auto& field) { key = field.key; });
  return key;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

template <class Record>
std::string invalid_record_length(std::size_t length) {
  // E.g. a Subscription array of 3 values gives "invalid length 3, expected struct Subscription
  // with 9 elements".
  return invalid_length(length, std::string(Layout<Record>::name) + " with " + std::to_string(FIELD_COUNT<Record>) + " elements");
}

// What a scalar field expects, in the words of a type message.
template <class T>
constexpr std::string_view expected_scalar() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else return "a string";
}

template <class T>
Result<T> read_scalar(const Json& value) {
  // Turns an already read scalar into the member's type; range checks, such as a u16 that is too
  // large, are left to read_u16 and read_u32.
  if constexpr (std::is_same_v<T, bool>) return read_bool(value);
  else if constexpr (std::is_same_v<T, std::uint16_t>) return read_u16(value);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return read_u32(value);
  else return read_text(value);
}

// Guards the generic scalar overloads through static_assert, so a record-typed member must be
// handled by its own overload.
template <class T>
constexpr bool IS_RECORD = std::is_same_v<T, AppSettings> || std::is_same_v<T, Subscription> || std::is_same_v<T, PersistedState>;

// ---------------------------------------------------------------------------
// Reading text: the records' shapes over the strict reader's tokens.

class TextReader : private StrictJsonReader {
 public:
  using StrictJsonReader::StrictJsonReader;

  // Parses one record, then requires END, so anything after it other than JSON whitespace fails as
  // trailing characters. The code after each fail_here and fail_at_next call relies on it not
  // returning; the Failure it ends with is caught here and becomes the returned error.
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
  template <class Record>
  Record read_record() {
    // Either shape is accepted for every record, chosen by the first character; any other value is
    // refused with a type error naming the record.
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
    // One flag per layout field: to refuse a repeated known key, and to find missing keys after
    // the closing brace.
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
        // Only known keys are checked for repeats; a repeated unknown key is simply skipped again.
        if (index && seen[*index]) fail_here("duplicate field `" + key + "`");
        c = peek();
        if (c == END) fail_here("EOF while parsing an object");
        if (c != ':') fail_at_next("expected `:`");
        advance();
        if (index) {
          with_field<Record>(*index, [&](const auto& field) { read_member(record.*(field.member)); });
          seen[*index] = true;
        } else {
          // Unknown keys are allowed; their value is parsed and discarded so reading resumes after
          // it.
          skip_value();
        }
        c = peek();
        if (c == ',') {
          advance();
          c = peek();
          // A comma directly before the closing brace is refused, e.g. {"id":"a",}.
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
    // Every field is required: the first missing one in layout order is reported, at the position
    // after the closing brace.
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
    // Reads exactly one value per field in layout order, telling next_element whether this is the
    // first element; a list that closes early fails with the count read so far, e.g. ["a","b"] for
    // a Subscription gives invalid length 2.
    for_each_field<Record>([&](const auto& field) {
      if (!next_element(count == 0)) fail_here(invalid_record_length<Record>(count));
      read_member(record.*(field.member));
      ++count;
    });
    const int c = peek();
    if (c == END) fail_here("EOF while parsing a list");
    // Only `]` may follow the last field; a further comma is refused as a trailing comma or, if a
    // value follows, as trailing characters where that value starts.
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

  // The list must be an array; each element is a full Subscription in either shape. list.empty()
  // tells next_element whether the element is the first, which holds because a fresh record's list
  // starts empty.
  void read_member(std::vector<Subscription>& list) {
    const int c = peek();
    if (c != '[') refuse_scalar("a sequence");
    advance();
    enter();
    while (next_element(list.empty())) list.push_back(read_record<Subscription>());
    leave();
  }
  // Nested settings follow the same object-or-array rules as a root record.
  void read_member(AppSettings& settings) { settings = read_record<AppSettings>(); }
  template <class T>
  void read_member(T& value) {
    static_assert(!IS_RECORD<T>);
    // read_scalar_value reads the next value as a scalar, with `expected` for its type message;
    // read_scalar then converts it, and a conversion failure is reported at the current position.
    auto read = read_scalar<T>(read_scalar_value(expected_scalar<T>()));
    if (!read) fail_here(read.error());
    value = std::move(*read);
  }

  // A value where `expected` is wanted that is not of its shape: a type
  // error naming what was found.
  [[noreturn]] void refuse_scalar(std::string_view expected) { fail_here(invalid_type(read_scalar_value(expected), expected)); }
};

// ---------------------------------------------------------------------------
// Reading a parsed JSON value. Its objects hold one value per key, so a
// repeated key cannot reach here; members are read in the value's key order.

template <class Record>
Result<Record> read_record_value(const Json& value);

// Stops at the first element that fails and returns its message; the partly filled record is
// discarded with that failure.
Result<void> read_member_value(const Json& value, std::vector<Subscription>& list) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  for (const auto& element : value) {
    auto subscription = read_record_value<Subscription>(element);
    if (!subscription) return fail(subscription.error());
    list.push_back(std::move(*subscription));
  }
  return {};
}

Result<void> read_member_value(const Json& value, AppSettings& settings) {
  auto read = read_record_value<AppSettings>(value);
  if (!read) return fail(read.error());
  settings = std::move(*read);
  return {};
}

template <class T>
Result<void> read_member_value(const Json& value, T& member) {
  static_assert(!IS_RECORD<T>);
  auto read = read_scalar<T>(value);
  if (!read) return fail(read.error());
  member = std::move(*read);
  return {};
}

template <class Record>
Result<void> read_field_value(const Json& value, std::size_t index, Record& record) {
  Result<void> read;
  // Stays a success when `index` matches no field, since the visitor is then never called.
  with_field<Record>(index, [&](const auto& field) { read = read_member_value(value, record.*(field.member)); });
  return read;
}

template <class Record>
Result<Record> read_record_value(const Json& value) {
  // Starts from defaults, but every field is then overwritten, since each one is required in both
  // shapes.
  Record record{};
  if (value.is_object()) {
    std::array<bool, FIELD_COUNT<Record>> seen{};
    for (auto member = value.begin(); member != value.end(); ++member) {
      // Keys not in the layout are ignored; a member that fails to read ends the whole read with
      // its error.
      const auto index = field_index<Record>(member.key());
      if (!index) continue;
      if (auto read = read_field_value(*member, *index, record); !read) return fail(read.error());
      seen[*index] = true;
    }
    // As in the text reader, the first missing field in layout order is named.
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (!seen[i]) return fail("missing field `" + std::string(field_key<Record>(i)) + "`");
    return record;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < FIELD_COUNT<Record>; ++i) {
      // The length is checked at each position before that element is read, so in a short array an
      // earlier element's type error comes before the length error.
      if (i >= value.size()) return fail(invalid_record_length<Record>(value.size()));
      if (auto read = read_field_value(value[i], i, record); !read) return fail(read.error());
    }
    // Extra elements are refused only after all fields have been read, e.g. 10 values for a
    // Subscription give "invalid length 10, expected fewer elements in array".
    if (value.size() > FIELD_COUNT<Record>) return fail(invalid_length(value.size(), "fewer elements in array"));
    return record;
  }
  // Any other JSON type is a type error against the record's name.
  return fail(invalid_type(value, Layout<Record>::name));
}

// ---------------------------------------------------------------------------
// Writing. `level` is the nesting level of the line a value starts on in the
// pretty form; COMPACT writes no whitespace at all.

constexpr int COMPACT = -1;

// Nested values go one level deeper in the pretty form; the compact form stays compact at any
// depth.
int inner(int level) { return level == COMPACT ? COMPACT : level + 1; }

// Pretty form: LF, then two spaces per level; e.g. level 2 gives a newline and four spaces.
void new_line(std::string& out, int level) {
  if (level == COMPACT) return;
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // The unsigned cast keeps bytes of 0x80 and above, which are negative as a signed char,
        // out of this branch.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += HEX[(c >> 4) & 0xF];
          out += HEX[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <class Record>
void write_record(std::string& out, const Record& record, int level);

// Overload resolution on the member's type picks the writer; scalars ignore the level because they
// never span lines.
void write_member(std::string& out, const std::string& text, int) { write_string(out, text); }
void write_member(std::string& out, bool flag, int) { out += flag ? "true" : "false"; }
void write_member(std::string& out, std::uint16_t number, int) { out += std::to_string(number); }
void write_member(std::string& out, std::uint32_t number, int) { out += std::to_string(number); }
void write_member(std::string& out, const AppSettings& settings, int level) { write_record(out, settings, level); }
// An empty list is written as [] with no line break in either form. Otherwise each subscription
// starts its own line one level in, and the ] returns to `level`; e.g. at level 1 the elements sit
// four spaces in and the bracket two.
void write_member(std::string& out, const std::vector<Subscription>& list, int level) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    new_line(out, inner(level));
    write_record(out, list[i], inner(level));
  }
  new_line(out, level);
  out += ']';
}

template <class Record>
void write_record(std::string& out, const Record& record, int level) {
  // A comma goes before every field but the first, each field goes on its own line one level in,
  // and the closing brace comes back at `level`; at level 0 nothing follows it, so the pretty text
  // has no final line break.
  out += '{';
  bool first = true;
  for_each_field<Record>([&](const auto& field) {
    if (!first) out += ',';
    first = false;
    new_line(out, inner(level));
    write_string(out, field.key);
    // The pretty form puts a space after the colon; the compact form puts none.
    out += level == COMPACT ? ":" : ": ";
    write_member(out, record.*(field.member), inner(level));
  });
  new_line(out, level);
  out += '}';
}

// As a JSON value in field order.
template <class Record>
OrderedJson record_json(const Record& record);

template <class T>
OrderedJson member_json(const T& value) {
  if constexpr (std::is_same_v<T, AppSettings>) {
    return record_json(value);
  } else if constexpr (std::is_same_v<T, std::vector<Subscription>>) {
    OrderedJson list = OrderedJson::array();
    for (const auto& subscription : value) list.push_back(record_json(subscription));
    return list;
  } else {
    return OrderedJson(value);
  }
}

template <class Record>
OrderedJson record_json(const Record& record) {
  OrderedJson object = OrderedJson::object();
  // Keys are inserted in layout order, which OrderedJson keeps, so this value written compact
  // matches write_persisted_state.
  for_each_field<Record>([&](const auto& field) { object[std::string(field.key)] = member_json(record.*(field.member)); });
  return object;
}

}  // namespace

// Each call builds a fresh reader over the text, so nothing carries over between reads.
Result<PersistedState> read_persisted_state(std::string_view text) { return TextReader(text).root<PersistedState>(); }
Result<AppSettings> read_app_settings(std::string_view text) { return TextReader(text).root<AppSettings>(); }
Result<Subscription> read_subscription(std::string_view text) { return TextReader(text).root<Subscription>(); }

Result<PersistedState> read_persisted_state(const Json& value) { return read_record_value<PersistedState>(value); }
Result<AppSettings> read_app_settings(const Json& value) { return read_record_value<AppSettings>(value); }
Result<Subscription> read_subscription(const Json& value) { return read_record_value<Subscription>(value); }

// Level COMPACT writes no whitespace at all.
std::string write_persisted_state(const PersistedState& state) {
  std::string out;
  write_record(out, state, COMPACT);
  return out;
}

std::string write_persisted_state_pretty(const PersistedState& state) {
  std::string out;
  // Level 0 puts the top-level braces at column zero and the fields two spaces in.
  write_record(out, state, 0);
  return out;
}

OrderedJson persisted_state_json(const PersistedState& state) { return record_json(state); }

// `indent` is passed straight through as the level, so the default of -1 is COMPACT.
void write_app_settings(std::string& out, const AppSettings& settings, int indent) { write_record(out, settings, indent); }
void write_subscription(std::string& out, const Subscription& subscription, int indent) { write_record(out, subscription, indent); }

}  // namespace veyra
