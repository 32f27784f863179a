#include "bridge.hpp"

#include <memory>

#include "json_text.hpp"
#include "json_values.hpp"
#include "page_scheme.hpp"

extern const char veyra_bridge_script[];

namespace veyra::gtk {
namespace {

struct BridgeState {
  PageCallHandler handler;
  std::function<bool()> shows_local_page;
};

// One pending reply: the page's promise stays open until it is answered.
// It holds the reply handle alone, the one thing WebKit lets a handler keep
// to answer later, and answers through the reply's message text, which WebKit
// carries to the page as it stands (the shell's script half reads it). A
// JavaScript value would need a JavaScript context on this side: the
// message's belongs to WebKit, which lets it go once messages stop for a
// while, and a context of our own is a second JavaScript machine on the main
// thread; dropping either of them under WebKit's feet brings the program
// down. The text needs neither.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* message_reply) : reply(webkit_script_message_reply_ref(message_reply)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  void answer(const std::string& text) {
    if (answered) return;
    answered = true;
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }

 private:
  WebKitScriptMessageReply* reply;
  bool answered = false;
};

std::string text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<BridgeState*>(data);
  auto pending = std::make_shared<PendingReply>(reply);

  // A broken string of the page's (a lone surrogate, which JSON.stringify
  // writes as an escape of its own) is read with U+FFFD in its place.
  auto parsed = parse_json_text(readable_json_text(text_of(value)));
  const auto id = parsed ? call_id(*parsed) : fail(parsed.error());
  if (!id) {
    // Without the call's id, the shell's script half answers the call with
    // this text.
    pending->answer(
        Json{{"ok", false}, {"value", "invalid call: " + id.error()}}.dump(-1, ' ', false, Json::error_handler_t::replace));
    return TRUE;
  }
  Json& call = *parsed;
  if (!state->shows_local_page()) {
    pending->answer(bridge_reply(*id, fail(std::string("the bridge answers the local page only"))));
    return TRUE;
  }
  if (!call.contains("cmd") || !call["cmd"].is_string()) {
    pending->answer(bridge_reply(*id, fail(std::string("invalid call: the command name is not a string"))));
    return TRUE;
  }
  // Moved, never copied: the library's copy recurses.
  Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
  state->handler(Invocation{call["cmd"].get<std::string>(), std::move(args), [pending, id = *id](Result<std::string> result) {
                              pending->answer(bridge_reply(id, std::move(result)));
                            }});
  return TRUE;
}

}  // namespace

Result<std::int64_t> call_id(const Json& call) {
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number()) return fail(std::string("the call has no numeric id"));
  const Json& id = call["id"];
  // The page's ids are JavaScript numbers: only a safe integer names one
  // call exactly, and any larger number cannot be held as an integer here.
  if (id.is_number_unsigned()) {
    const auto value = id.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(MAX_SAFE_INTEGER)) return static_cast<std::int64_t>(value);
  } else if (id.is_number_integer()) {
    const auto value = id.get<std::int64_t>();
    if (value >= -MAX_SAFE_INTEGER && value <= MAX_SAFE_INTEGER) return value;
  }
  return fail(std::string("the call's id is not a safe integer"));
}

std::string bridge_reply(std::int64_t id, Result<std::string> result) {
  const Json id_value = id;
  if (result) {
    // The envelope goes around the value's text where it lies: a large answer
    // is not copied once more.
    std::string& text = *result;
    text.insert(0, R"({"id":)" + id_value.dump() + R"(,"ok":true,"value":)");
    text += '}';
    return std::move(text);
  }
  Json reply = {{"id", id_value}, {"ok", false}, {"value", result.error()}};
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

WebKitUserContentManager* create_bridge(PageCallHandler handler, std::function<bool()> shows_local_page) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const char* allow[] = {PAGE_URI_PATTERN, nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(veyra_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, allow,
                                                              nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_HANDLER, BRIDGE_WORLD);
  const std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_message), new BridgeState{std::move(handler), std::move(shows_local_page)},
      +[](gpointer data, GClosure*) { delete static_cast<BridgeState*>(data); }, GConnectFlags{});
  return manager;
}

}  // namespace veyra::gtk
