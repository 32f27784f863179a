#pragma once

#include <functional>

#include "http_client.hpp"

namespace veyra::platform {

// Runs one exchange on a thread of its own and returns its result, or a
// failure as soon as `abort_http_requests` is called, since a synchronous
// WinHTTP call cannot be relied on to end when another thread closes its
// handle. An abandoned exchange ends by its own timeout and never calls back
// into its caller (its `read_body` is then answered false); after an abort,
// every request fails before it starts until requests are allowed again.
HttpResult send_abortably(const HttpRequest& request, const std::function<HttpResult(const HttpRequest&)>& exchange);

}  // namespace veyra::platform
