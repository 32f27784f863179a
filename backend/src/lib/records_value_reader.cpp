// Reading the records from a parsed JSON value (the bridge's command
// argument). Its objects hold one value per key, so a repeated key cannot
// reach here; members are read in the value's key order.
#include <array>
#include <cstddef>

#include "record_layouts.hpp"
#include "records.hpp"

namespace veyra {
namespace {

using namespace record_layout;

// Declared ahead because the overloads below for settings and subscription lists call it before
// its definition.
template <class Record>
Result<Record> read_record_value(const Json& value);

// Reads each element as a Subscription and appends it in order; the first element that fails ends
// the read with its message, and the elements read before it stay appended.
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

// Every other member type goes to read_scalar; the assertion stops a record type from landing here
// when its own overload is missing.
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
  // with_field turns the runtime index into that field's member pointer, so the lambda sees the
  // member's own type and overload resolution picks the matching read_member_value.
  with_field<Record>(index, [&](const auto& field) { read = read_member_value(value, record.*(field.member)); });
  return read;
}

template <class Record>
Result<Record> read_record_value(const Json& value) {
  Record record{};
  if (value.is_object()) {
    // One flag per field index, so that fields absent from the object can be named after all the
    // keys have been walked.
    std::array<bool, FIELD_COUNT<Record>> seen{};
    for (auto member = value.begin(); member != value.end(); ++member) {
      const auto index = field_index<Record>(member.key());
      if (!index) continue;
      if (auto read = read_field_value(*member, *index, record); !read) return fail(read.error());
      seen[*index] = true;
    }
    // Missing fields are reported in layout order, with the first unseen index winning, whatever
    // the order of the keys in the object.
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (!seen[i]) return fail("missing field `" + std::string(field_key<Record>(i)) + "`");
    return record;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < FIELD_COUNT<Record>; ++i) {
      // Elements are read in field order before the length is judged. For a three-field record,
      // [x, y] fails with the record-length message only after x and y have read, so a bad x is
      // reported first.
      if (i >= value.size()) return fail(invalid_record_length<Record>(value.size()));
      if (auto read = read_field_value(value[i], i, record); !read) return fail(read.error());
    }
    if (value.size() > FIELD_COUNT<Record>) return fail(invalid_length(value.size(), "fewer elements in array"));
    return record;
  }
  return fail(invalid_type(value, Layout<Record>::name));
}

}  // namespace

Result<PersistedState> read_persisted_state(const Json& value) { return read_record_value<PersistedState>(value); }
Result<AppSettings> read_app_settings(const Json& value) { return read_record_value<AppSettings>(value); }
Result<Subscription> read_subscription(const Json& value) { return read_record_value<Subscription>(value); }

}  // namespace veyra
