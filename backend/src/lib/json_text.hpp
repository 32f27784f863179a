#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json_values.hpp"
#include "result.hpp"

namespace veyra {

// Reads `text` as exactly one JSON value: JSON white space around it and
// nothing else (no byte-order mark, no second value). Objects keep the last
// of a repeated key. The failure is the reader's text, naming the line and
// column where reading stopped. A value nested deeper than MAX_JSON_DEPTH is
// refused with `json_too_deep_message()`.
Result<Json> parse_json_text(std::string_view text, const Json::parser_callback_t& callback = nullptr);

}  // namespace veyra

namespace veyra {

// Reads `text` exactly as `parse_json_text` does and writes the value back as
// compact JSON in the program's value model (every object's members sorted by
// the bytes of their keys, the last of a repeated key kept, numbers written as
// the parsed value writes them), without building the value in memory: the
// cost stays near twice the text's size, whatever the value's shape. `keep_going` is asked every few
// thousand tokens; when it says no, reading stops with `JSON_READING_STOPPED`.
// A value nested deeper than MAX_JSON_DEPTH is refused as `parse_json_text`
// refuses it. `hold_buffers` is asked as `quick_rewrite_compact_json` asks
// it; when it says no, the rewrite stops with `JSON_WRITING_OVER_BUDGET`.
Result<std::string> rewrite_compact_json(std::string_view text, const std::function<bool()>& keep_going = nullptr,
                                         const std::function<bool(std::size_t)>& hold_buffers = nullptr);

inline constexpr std::string_view JSON_READING_STOPPED = "reading the JSON value was stopped";
inline constexpr std::string_view JSON_WRITING_OVER_BUDGET = "writing the JSON value would hold more than its budget";

// The same, through the JSON library's own reader and writer: the reference
// that `rewrite_compact_json` answers exactly as, at a cost that grows with
// the number of members an object holds and with every string's size.
Result<std::string> rewrite_compact_json_through_library(std::string_view text, const std::function<bool()>& keep_going = nullptr);

}  // namespace veyra

namespace veyra {

// `text` made readable as JSON without losing anything that can be kept:
// bytes that are not UTF-8 become U+FFFD, and so does each escaped lone
// UTF-16 surrogate (a "u" escape of D800 to DFFF that is not one half of a
// pair), which JavaScript's JSON.stringify writes for a broken string and no
// UTF-8 text can hold. Everything else, pairs included, stays as it is.
std::string readable_json_text(std::string_view text);

}  // namespace veyra
