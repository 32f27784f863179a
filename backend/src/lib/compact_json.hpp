#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace veyra {

// How a quick rewrite of JSON text ended.
enum class QuickRewriteEnd {
  Written,     // the text was one JSON value; `text` holds it written anew
  NotJson,     // the text is no single JSON value (the library's reader words why)
  Stopped,     // `keep_going` said no
  TooDeep,     // a container would open deeper than MAX_JSON_DEPTH
  OverBudget,  // `hold_buffers` said no
};

struct QuickRewrite {
  QuickRewriteEnd end = QuickRewriteEnd::NotJson;
  std::string text;
};

// One pass over `text` that checks it as exactly one JSON value (RFC 8259,
// JSON white space around it, strict UTF-8 in strings) and writes it back as
// the library's compact writer writes the parsed value: every object's
// members sorted by the bytes of their keys, the last of a repeated key
// kept, strings escaped only where they must be, numbers as the parsed
// number is written. It never builds the value: strings and members are
// copied straight into the result, and an object is only reordered (in a
// buffer of its own size) when its keys did not come sorted, so any answer
// costs about twice its size whatever its shape. Containers are tracked on
// a stack of its own, never by recursion; still, a container that would open
// deeper than MAX_JSON_DEPTH ends the pass, as it ends every reading of an
// outside value. `keep_going` is asked every few thousand values.
// `hold_buffers`, when given, is asked before the pass's own buffers (the
// result, and an object's reordering) grow, with the bytes they would then
// hold together, a buffer being copied counted twice; and again once they are
// grown. The result may come out larger than the text (1e5 is written
// 100000.0), so a caller that holds memory to a budget holds it there.
QuickRewrite quick_rewrite_compact_json(std::string_view text, const std::function<bool()>& keep_going = nullptr,
                                        const std::function<bool(std::size_t)>& hold_buffers = nullptr);

}  // namespace veyra
