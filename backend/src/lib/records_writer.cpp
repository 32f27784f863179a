// Writing the records: the pretty form of the state file, the compact form
// of load_state's answer, and the JSON value in field order.
#include <cstddef>
#include <string>

#include "record_layouts.hpp"
#include "records.hpp"

namespace veyra {
namespace {

using namespace record_layout;

// `level` is the nesting level of the line a value starts on in the pretty
// form; COMPACT writes no whitespace at all.
constexpr int COMPACT = -1;

// COMPACT carries through to every depth, so nested records and lists are also written without
// whitespace.
int inner(int level) { return level == COMPACT ? COMPACT : level + 1; }

void new_line(std::string& out, int level) {
  if (level == COMPACT) return;
  out += '\n';
  // Two spaces per level: level 2 writes a newline and four spaces.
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
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // negative, pass this test and be escaped.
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

void write_member(std::string& out, const std::string& text, int) { write_string(out, text); }
void write_member(std::string& out, bool flag, int) { out += flag ? "true" : "false"; }
void write_member(std::string& out, std::uint16_t number, int) { out += std::to_string(number); }
void write_member(std::string& out, std::uint32_t number, int) { out += std::to_string(number); }
void write_member(std::string& out, const AppSettings& settings, int level) { write_record(out, settings, level); }
// An empty list is [] in both forms. Otherwise each record starts on its own line one level in and
// the bracket closes at level, e.g. at level 1 the records are indented four spaces and the ] two.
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
  out += '{';
  bool first = true;
  // Fields come in for_each_field order, separated by commas. The pretty form puts each key on its
  // own line one level in, with a colon and a blank after it; the compact form gives
  // {"a":1,"b":true}.
  for_each_field<Record>([&](const auto& field) {
    if (!first) out += ',';
    first = false;
    new_line(out, inner(level));
    write_string(out, field.key);
    out += level == COMPACT ? ":" : ": ";
    write_member(out, record.*(field.member), inner(level));
  });
  new_line(out, level);
  out += '}';
}

// As a JSON value in field order.
template <class Record>
OrderedJson record_json(const Record& record);

// Settings and subscription lists are rebuilt through record_json, so nested objects also keep
// field order; strings, flags and numbers use OrderedJson's own conversion.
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
  for_each_field<Record>([&](const auto& field) { object[std::string(field.key)] = member_json(record.*(field.member)); });
  return object;
}

}  // namespace

std::string write_persisted_state(const PersistedState& state) {
  std::string out;
  write_record(out, state, COMPACT);
  return out;
}

std::string write_persisted_state_pretty(const PersistedState& state) {
  std::string out;
  // Level 0 puts the outer braces at the start of a line and each field two spaces in.
  write_record(out, state, 0);
  return out;
}

OrderedJson persisted_state_json(const PersistedState& state) { return record_json(state); }

// indent is a nesting level as above: -1 writes the compact form, and 0 or more writes the pretty
// form starting at that depth.
void write_app_settings(std::string& out, const AppSettings& settings, int indent) { write_record(out, settings, indent); }
void write_subscription(std::string& out, const Subscription& subscription, int indent) { write_record(out, subscription, indent); }

}  // namespace veyra
