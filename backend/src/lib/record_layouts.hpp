/*
 * Describes each saved record as a compile-time tuple of key and member-pointer pairs, and gives
 * the generic helpers that walk it. for_each_field visits the fields in order, while with_field,
 * field_index and field_key map between a position and a key. The order in each tuple is both the
 * order keys are written in and the position each value takes in the array shape. Scalar members
 * are told apart by type alone (bool, u16, u32, and anything else read as a string), and IS_RECORD
 * keeps record-typed members off that scalar path.
 */
#pragma once

// The saved records' layouts: one table per record, which the text reader,
// the value reader and the writers all walk, so each field's key, order and
// type are written down once.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "records.hpp"

namespace veyra::record_layout {

// Pairs a key with a member pointer; `record.*(field.member)` reaches the member, so one entry
// serves both readers and writers.
template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
};

template <class Record>
struct Layout;

template <>
struct Layout<Subscription> {
  // Type errors and length messages name the record by this text.
  static constexpr std::string_view name = "struct Subscription";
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

// 9 for Subscription, 7 for AppSettings, 2 for PersistedState; the array shape needs exactly this
// many values.
template <class Record>
constexpr std::size_t FIELD_COUNT = std::tuple_size_v<decltype(Layout<Record>::fields)>;

// Calls `visit(field)` for every field in declaration order.
template <class Record, class Visit>
void for_each_field(Visit&& visit) {
  // A fold over the tuple, so each call to `visit` sees its field with that field's own member
  // type; callers therefore pass generic lambdas.
  std::apply([&](const auto&... field) { (visit(field), ...); }, Layout<Record>::fields);
}

// Calls `visit(field)` for the field at `index`.
template <class Record, class Visit>
void with_field(std::size_t index, Visit&& visit) {
  // Tuple elements cannot be indexed at run time, so every field is walked and only the one at
  // `index` is visited; an index past the end visits none.
  std::size_t at = 0;
  for_each_field<Record>([&](const auto& field) {
    if (at++ == index) visit(field);
  });
}

// An unknown key gives no value, which the readers take as a key to skip.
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

// Empty for an index past the end, since the visitor then never runs.
template <class Record>
std::string_view field_key(std::size_t index) {
  std::string_view key;
  with_field<Record>(index, [&](const auto& field) { key = field.key; });
  return key;
}

inline std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// E.g. a Subscription given as an array of 3 values: "invalid length 3, expected struct
// Subscription with 9 elements".
template <class Record>
std::string invalid_record_length(std::size_t length) {
  return invalid_length(length, std::string(Layout<Record>::name) + " with " + std::to_string(FIELD_COUNT<Record>) + " elements");
}

// What a scalar field expects, in the words of a type message.
template <class T>
constexpr std::string_view expected_scalar() {
  // Any type but bool, u16 and u32 is taken to be a string.
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else return "a string";
}

// The range and type checks are those of read_bool, read_u16, read_u32 and read_text.
template <class T>
Result<T> read_scalar(const Json& value) {
  if constexpr (std::is_same_v<T, bool>) return read_bool(value);
  else if constexpr (std::is_same_v<T, std::uint16_t>) return read_u16(value);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return read_u32(value);
  else return read_text(value);
}

// Readers static_assert on this, so record-typed members must go to their own overloads and never
// to the scalar path.
template <class T>
constexpr bool IS_RECORD = std::is_same_v<T, AppSettings> || std::is_same_v<T, Subscription> || std::is_same_v<T, PersistedState>;

}  // namespace veyra::record_layout
