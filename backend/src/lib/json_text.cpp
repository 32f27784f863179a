#include "json_text.hpp"

namespace veyra {

Result<Json> parse_json_text(std::string_view text, const Json::parser_callback_t& callback) {
  // The library would skip a leading byte-order mark silently; as text before
  // the value it is an error like any other.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("syntax error at line 1, column 1: unexpected byte-order mark before the JSON value");
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace veyra
