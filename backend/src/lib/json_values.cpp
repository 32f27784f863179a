/*
 * Turns JSON values into typed values and into the program's messages. describe_json_value names
 * what was found, invalid_type wraps that into a type error, and the read_* helpers check type and
 * range before converting. json_depth_within measures nesting without recursion. The compact
 * writers report a write failure as a failed Result instead of letting the library's exception
 * escape.
 */
#include "json_values.hpp"

#include <limits>
#include <utility>
#include <vector>

namespace veyra {
namespace {

template <class Unsigned>
Result<Unsigned> read_unsigned(const Json& value, const char* expected) {
  // This is the range check shared by read_u16 and read_u32. For example, 70000 read as u16 is
  // above 65535 and fails with "invalid value: integer `70000`, expected u16".
  constexpr auto max = std::numeric_limits<Unsigned>::max();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) return fail("invalid value: integer `" + std::to_string(number) + "`, expected " + expected);
    return static_cast<Unsigned>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // A number stored as signed may still be non-negative. Only values from 0 to max pass, so -1
    // fails naming "integer `-1`".
    if (number < 0 || static_cast<std::uint64_t>(number) > max)
      return fail("invalid value: integer `" + std::to_string(number) + "`, expected " + expected);
    return static_cast<Unsigned>(number);
  }
  return fail(invalid_type(value, expected));
}

}  // namespace

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // The string is quoted through dump with the replace handler, so text that is not valid UTF-8
    // cannot throw while a message is being built.
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Result<std::uint16_t> read_u16(const Json& value) { return read_unsigned<std::uint16_t>(value, "u16"); }

Result<std::uint32_t> read_u32(const Json& value) { return read_unsigned<std::uint32_t>(value, "u32"); }

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::string json_too_deep_message() { return "the JSON value is nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels"; }

bool json_depth_within(const Json& value, std::size_t limit) {
  // Each open container with the depth it lies at.
  std::vector<std::pair<const Json*, std::size_t>> open;
  // A scalar pushes nothing and always passes. The outer container counts as depth 1, as "[]" is
  // one level deep.
  if (value.is_structured()) open.emplace_back(&value, 1);
  while (!open.empty()) {
    const auto [container, depth] = open.back();
    open.pop_back();
    // Depth is checked when a container is popped. With limit 1 and "[[]]", the inner array is
    // pushed at depth 2, and on popping 2 > 1 gives false.
    if (depth > limit) return false;
    for (const auto& element : *container)
      if (element.is_structured()) open.emplace_back(&element, depth + 1);
  }
  return true;
}

Result<std::string> write_compact_json(const Json& value) {
  try {
    // The strict handler throws on text that is not valid UTF-8. That exception becomes the
    // failure message.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

Result<std::string> write_compact_json(const OrderedJson& value) {
  try {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception& error) {
    return fail(error.what());
  }
}

}  // namespace veyra
