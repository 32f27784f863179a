#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call_limits.hpp"
#include "json_values.hpp"
#include "result.hpp"

namespace veyra {

// One call of the page for the core's HTTP controller.
struct ControllerRequest {
  std::string method;
  std::string path;          // with its query string, if any
  std::optional<Json> body;  // none: no body and no content type
  std::uint16_t controller_port = 0;
  std::string secret;  // sent as a bearer token, also when empty
};

// "/" in front of a path that is empty or does not start with one; nothing else.
std::string normalize_controller_path(std::string_view path);

// "http://127.0.0.1:" + port + normalised path, read as a URL: the path and
// query escaped as browsers escape them, the fragment dropped. The host and
// port are always the loopback address and `port`, whatever the path holds.
std::string controller_url(std::uint16_t port, std::string_view path);

// The largest controller answer the relay reads.
inline constexpr std::size_t CONTROLLER_ANSWER_LIMIT = std::size_t{64} * 1024 * 1024;

// Sends the request to the controller and answers its JSON value ({} for a
// blank answer), written compactly with every object sorted by key, or one
// message text. `timeout` bounds the whole call, reading the answer included.
// An answer read whole holds its size in the relay's budget: with its text
// when it succeeds, and in `failed_share` (when given) when its message
// carries it (an error status, a text that is no JSON), so that message too
// stays within the budget until it is handed on.
Result<WrittenJson> mihomo_request(const ControllerRequest& request, std::chrono::milliseconds timeout = CONTROLLER_REQUEST_TIMEOUT,
                                   AnswerBudget::Share* failed_share = nullptr);

}  // namespace veyra
