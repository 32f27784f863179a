#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer_body.hpp"

namespace veyra {

// The most an answer body may hold unless the request names a limit of its
// own. A larger answer is refused, and never read whole.
inline constexpr std::size_t HTTP_ANSWER_LIMIT = std::size_t{64} * 1024 * 1024;

// One HTTP request, sent by a client made for it alone. The client follows at
// most 10 redirects in a row, speaks only http and https (for the first
// address and for every redirect), asks for no compressed transfer, verifies
// TLS as the library does by default and honours the user's proxy environment
// variables; it never looks at the desktop proxy setting this program writes.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  std::optional<std::string> user_agent;
  // From the start of connecting until the last body byte.
  std::chrono::milliseconds timeout{30'000};
  // A status from 400 to 599 fails before the body with the client's own text.
  bool fail_on_error_status = false;
  // Asked once the final answer's head is in; false leaves the body unread.
  std::function<bool(int status)> read_body;
  // A body above this many bytes fails, before it is read when its length is
  // declared, else as soon as it grows past the limit.
  std::size_t max_body_bytes = HTTP_ANSWER_LIMIT;
  // When given, the body's bytes are held in this share of a budget as they
  // arrive; a body the budget cannot hold fails as one above the limit does.
  AnswerBudget::Share* budget_share = nullptr;
};

struct HttpAnswer {
  int status = 0;
  std::string content_type;  // empty when the answer has none
  std::string body;          // the raw bytes; empty when left unread
};

// The client's own error text and how far the exchange got, since callers
// word failures before the answer's head differently from those after it.
struct HttpFailure {
  enum class Stage {
    Client,      // the client could not be made
    BeforeHead,  // no answer head: address refused, no connection, TLS, redirects, timeout
    Body,        // the head arrived, the body did not arrive whole
  };
  Stage stage;
  std::string message;
};

using HttpResult = std::expected<HttpAnswer, HttpFailure>;

HttpResult send_http_request(const HttpRequest& request);

// For the program's exit: every request under way ends at once with a
// failure, and every later one fails before it starts, until requests are
// allowed again.
void abort_http_requests();
void allow_http_requests();

}  // namespace veyra
