#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>

#include "commands.hpp"

namespace veyra::gtk {

// The isolated script world that carries the bridge.
inline constexpr const char* BRIDGE_WORLD = "veyra-bridge";
inline constexpr const char* BRIDGE_HANDLER = "veyra";

// Receives every call of the page; must answer each through its reply, on
// the main thread.
using PageCallHandler = std::function<void(Invocation call)>;

// A content manager whose bridge script goes into the main frame of the local
// origin only, in the isolated world, with the native handler answering
// there. While `shows_local_page` says no, calls are rejected without
// reaching `handler`.
WebKitUserContentManager* create_bridge(PageCallHandler handler, std::function<bool()> shows_local_page);

// The largest integer a JavaScript number holds exactly (Number.MAX_SAFE_INTEGER).
inline constexpr std::int64_t MAX_SAFE_INTEGER = (std::int64_t{1} << 53) - 1;

// The id of a call as the page sent it: an integer from -MAX_SAFE_INTEGER to
// MAX_SAFE_INTEGER, or the reason the call is invalid.
Result<std::int64_t> call_id(const Json& call);

// The reply text for the page's half: {"id":N,"ok":true,"value":<result>} or
// {"id":N,"ok":false,"value":"message"}.
std::string bridge_reply(std::int64_t id, Result<std::string> result);

}  // namespace veyra::gtk
