#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "answer_budget.hpp"
#include "result.hpp"

namespace veyra {

using Json = nlohmann::json;
// Records the program writes keep their fields in declaration order.
using OrderedJson = nlohmann::ordered_json;

// A JSON value already written as compact text, handed on as it stands,
// with the part of a budget that the text holds until it is handed on.
struct WrittenJson {
  std::string text;
  AnswerBudget::Share share;
};

// What a JSON value is, in the words of a type message:
// `string "7890"`, `integer \`-1\``, `floating point \`7890.5\``, `null`, ...
std::string describe_json_value(const Json& value);

// "invalid type: <what was found>, expected <expected>".
std::string invalid_type(const Json& found, std::string_view expected);

// Readers of single values that a command argument or a record field holds.
// Their messages name what was found and what was expected.
Result<std::uint16_t> read_u16(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::string> read_text(const Json& value);
Result<bool> read_bool(const Json& value);

// How deep arrays and objects may lie inside one another in any JSON value
// the program takes from outside (a call of the page, a controller's answer,
// a release manifest): far beyond any real one, and well within what the
// JSON library's copies and writers, which recurse, can walk on a thread's
// stack. `[]` lies one level deep, `[[]]` two.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// The reader's message for a value nested deeper than MAX_JSON_DEPTH.
std::string json_too_deep_message();

// Whether `value` nests no deeper than `limit`; walks without recursion.
bool json_depth_within(const Json& value, std::size_t limit = MAX_JSON_DEPTH);

// Compact JSON text (no whitespace); fails with the writer's message, for
// example on a text that is not valid UTF-8.
Result<std::string> write_compact_json(const Json& value);
Result<std::string> write_compact_json(const OrderedJson& value);

}  // namespace veyra
