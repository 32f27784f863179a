#pragma once

#include <string_view>

#include "json_values.hpp"
#include "result.hpp"

namespace veyra {

// Reads `text` as exactly one JSON value: JSON white space around it and
// nothing else (no byte-order mark, no second value). Objects keep the last
// of a repeated key. The failure is the reader's text, naming the line and
// column where reading stopped.
Result<Json> parse_json_text(std::string_view text, const Json::parser_callback_t& callback = nullptr);

}  // namespace veyra
