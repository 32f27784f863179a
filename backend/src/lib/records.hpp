#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_values.hpp"
#include "result.hpp"

namespace veyra {

// The saved records. Members are declared in the order their keys are
// written and their values are given in the array shape; each member is the
// snake_case form of its camelCase JSON key.

struct Subscription {
  std::string id;
  std::string name;
  std::string url;
  std::string remark;
  bool enabled = false;
  std::string status;  // "idle", "updating", "active" or "error"; carried, never checked
  std::uint32_t node_count = 0;
  std::string last_updated_at;  // ISO 8601 in UTC with milliseconds, or empty
  std::string last_error;

  bool operator==(const Subscription&) const = default;
};

// The ports a fresh state prefers, and where a search without a preference starts.
inline constexpr std::uint16_t DEFAULT_MIXED_PORT = 7890;
inline constexpr std::uint16_t DEFAULT_CONTROLLER_PORT = 9090;

struct AppSettings {
  bool system_proxy_enabled = false;
  std::string mode = "global";
  std::uint16_t mixed_port = DEFAULT_MIXED_PORT;
  std::uint16_t controller_port = DEFAULT_CONTROLLER_PORT;
  std::string active_subscription_id;
  std::string selected_node_name;
  std::string controller_secret;  // a fresh state gets a new random UUID from load_state

  bool operator==(const AppSettings&) const = default;
};

struct PersistedState {
  std::vector<Subscription> subscriptions;
  AppSettings settings;

  bool operator==(const PersistedState&) const = default;
};

// Readers of JSON text: the whole text is one record, with nothing but JSON
// whitespace around it. A failure's message ends " at line L column C".
Result<PersistedState> read_persisted_state(std::string_view text);
Result<AppSettings> read_app_settings(std::string_view text);
Result<Subscription> read_subscription(std::string_view text);

// A std::string or a literal converts to both a text and a JSON value; these
// settle that it is the text.
inline Result<PersistedState> read_persisted_state(const std::string& text) { return read_persisted_state(std::string_view(text)); }
inline Result<PersistedState> read_persisted_state(const char* text) { return read_persisted_state(std::string_view(text)); }
inline Result<AppSettings> read_app_settings(const std::string& text) { return read_app_settings(std::string_view(text)); }
inline Result<AppSettings> read_app_settings(const char* text) { return read_app_settings(std::string_view(text)); }
inline Result<Subscription> read_subscription(const std::string& text) { return read_subscription(std::string_view(text)); }
inline Result<Subscription> read_subscription(const char* text) { return read_subscription(std::string_view(text)); }

// Readers of an already parsed JSON value (the bridge's command argument):
// the same rules, without a position in the message.
Result<PersistedState> read_persisted_state(const Json& value);
Result<AppSettings> read_app_settings(const Json& value);
Result<Subscription> read_subscription(const Json& value);

// The compact form (no whitespace): what load_state's answer is written as
// (the tests and the fuzzer hold the two to each other).
std::string write_persisted_state(const PersistedState& state);
// The same record as a JSON value with its keys in field order, load_state's
// answer for the dispatcher to write; written compact it is the text
// write_persisted_state gives.
OrderedJson persisted_state_json(const PersistedState& state);
// The pretty form, the content of state.json: two-space indent, LF only, no
// line break after the last brace.
std::string write_persisted_state_pretty(const PersistedState& state);

// The field writers both forms are made of; `indent` is the nesting level of
// the record's opening brace in the pretty form, -1 for the compact form.
void write_app_settings(std::string& out, const AppSettings& settings, int indent = -1);
void write_subscription(std::string& out, const Subscription& subscription, int indent = -1);

}  // namespace veyra
