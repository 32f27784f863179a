/*
 * Sends one HTTP request through libcurl's easy interface and turns the outcome into an
 * HttpAnswer, or an HttpFailure tagged with the stage it reached. send_http_request checks the
 * headers, builds libcurl's header list, sets the options and runs the transfer. libcurl's header
 * and write callbacks feed an Exchange, which follows each answer head and passes only the final
 * answer's body to AnswerBody. A process-wide flag, set by abort_http_requests and cleared by
 * allow_http_requests, stops new requests before they connect and stops running ones through the
 * progress callback.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "http_rules.hpp"

namespace veyra {
namespace {

constexpr long MAX_REDIRECTS = MAX_HTTP_REDIRECTS;
// libcurl takes a comma-separated protocol list; it is applied both to the first URL and to every
// redirect target.
constexpr const char* ALLOWED_PROTOCOLS = "http,https";

// Set while the program ends; libcurl asks it several times a second (at
// least once per second of silence) through the transfer-progress callback.
std::atomic<bool> requests_aborted{false};

// Any nonzero answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int abort_if_ending(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return requests_aborted ? 1 : 0; }

// curl_global_init is not thread-safe, so call_once runs it once even when several threads send at
// the same time.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII-only folding, enough for header names: "Content-Type" equals "content-type".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// libcurl hands over header lines with their line ending, so the tail also drops "\r" and "\n": "
// text/html\r\n" becomes "text/html".
std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  return value;
}

// The state of one exchange as libcurl's callbacks see it. Each answer the
// client receives (1xx, redirects, the final one) passes its head through
// the header callback; only the final answer's head and body are kept.
struct Exchange {
  // The request is held by reference and must outlive the exchange; the body takes its byte limit
  // and budget share.
  Exchange(const HttpRequest& sent, CURL* handle) : request(sent), curl(handle), body(sent.max_body_bytes, sent.budget_share) {}

  const HttpRequest& request;
  CURL* curl;
  HttpAnswer answer;
  AnswerBody body;
  // head_done turns true at the final answer's head; the two block_ fields are reset at every
  // status line.
  bool head_done = false;
  bool left_unread = false;
  bool error_status = false;
  bool block_has_location = false;
  std::string block_content_type;

  // At the blank line that ends one answer's head.
  bool finish_head() {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A 100 Continue, or a 3xx with a Location that libcurl will follow, is passed over; a 304
    // without Location is final.
    const bool informational = status < 200;
    const bool followed_redirect = status >= 300 && status < 400 && block_has_location;
    // Status and type are written for every head, so the last head's values win.
    answer.status = static_cast<int>(status);
    answer.content_type = block_content_type;
    if (informational || followed_redirect) return true;
    head_done = true;
    if (request.fail_on_error_status && answer.status >= 400 && answer.status <= 599) {
      error_status = true;
      // A 0 from the header callback makes libcurl fail the transfer; error_status lets the caller
      // report the status rather than libcurl's text.
      return false;
    }
    if (request.read_body && !request.read_body(answer.status)) {
      left_unread = true;
      return false;  // aborts the transfer before any body byte is read
    }
    // -1 stands for no declared length; a false answer from body.expect ends the transfer the same
    // way.
    curl_off_t declared = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    return body.expect(declared >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(declared)) : std::nullopt);
  }

  bool header_line(std::string_view line) {
    // Header lines after the final head are trailers of a chunked body.
    if (head_done) return true;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      block_has_location = false;
      block_content_type.clear();
      return true;
    }
    if (line == "\r\n" || line == "\n") return finish_head();
    const auto colon = line.find(':');
    // A line without a colon is skipped.
    if (colon == std::string_view::npos) return true;
    const auto name = line.substr(0, colon);
    if (equals_ignoring_case(name, "content-type")) block_content_type = trim_header_value(line.substr(colon + 1));
    // libcurl follows a redirect only to a Location that is not empty.
    if (equals_ignoring_case(name, "location") && !trim_header_value(line.substr(colon + 1)).empty()) block_has_location = true;
    return true;
  }
};

// libcurl treats any answer other than the full length as an error and aborts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  return exchange.header_line(std::string_view(data, length)) ? length : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  // Bodies of passed-over heads (redirects, 1xx) are accepted and dropped, so the transfer goes
  // on.
  if (exchange.head_done && !exchange.body.append(std::string_view(data, length))) return 0;
  return length;
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HttpFailure client_failure(CURLcode code) { return {HttpFailure::Stage::Client, curl_easy_strerror(code)}; }

}  // namespace

HttpResult send_http_request(const HttpRequest& request) {
  global_init_once();
  const Handle handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected(HttpFailure{HttpFailure::Stage::Client, "failed to create the HTTP client"});
  CURL* curl = handle.get();

  Exchange exchange(request, curl);
  char error_text[CURL_ERROR_SIZE] = {};

  // curl_slist_append answers the list's head, or nullptr while leaving the old list intact, so
  // the guard releases the old pointer before adopting the result and never frees nodes the list
  // still uses.
  HeaderList headers(nullptr, curl_slist_free_all);
  const auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  // Every header is checked before any is added, so a bad one fails at BeforeHead before libcurl
  // is configured.
  for (const auto& [name, value] : request.headers)
    if (!is_valid_header_name(name) || !is_valid_header_value(value))
      return std::unexpected(HttpFailure{HttpFailure::Stage::BeforeHead, "invalid HTTP header value for " + name});
  if (request.user_agent && !is_valid_header_value(*request.user_agent))
    return std::unexpected(HttpFailure{HttpFailure::Stage::BeforeHead, "invalid HTTP header value for User-Agent"});
  for (const auto& [name, value] : request.headers)
    if (!add_header(name + ": " + value)) return std::unexpected(client_failure(CURLE_OUT_OF_MEMORY));
  // A PUT or PATCH without content says so, as browsers do; other methods send
  // no length at all.
  if (!request.body && sends_empty_content_length(request.method) && !add_header("Content-Length: 0"))
    return std::unexpected(client_failure(CURLE_OUT_OF_MEMORY));
  // libcurl would otherwise hold back a larger body for a 100-continue answer.
  if (request.body && !add_header("Expect:")) return std::unexpected(client_failure(CURLE_OUT_OF_MEMORY));

  // set keeps the first failing option's code and skips the rest; it is checked once all options
  // are set.
  CURLcode setup = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
  set(CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Worker threads: no signals for name-resolution timeouts.
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's CONNECT answer is no answer of the server's.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &exchange);
  if (request.user_agent) set(CURLOPT_USERAGENT, request.user_agent->c_str());
  // libcurl does not copy the header list, so `headers` must live until curl_easy_perform returns.
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  }
  // A GET with no body uses HTTPGET; any other method is sent by name, e.g. "DELETE" without a
  // body.
  if (request.body || request.method != "GET") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  else set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_XFERINFOFUNCTION, abort_if_ending);
  set(CURLOPT_NOPROGRESS, 0L);
  if (setup != CURLE_OK) return std::unexpected(client_failure(setup));

  // Checked after setup so that an abort made in the meantime never opens a connection.
  if (requests_aborted)
    return std::unexpected(HttpFailure{HttpFailure::Stage::BeforeHead, curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)});

  const CURLcode code = curl_easy_perform(curl);
  // A refused body also ends as a write error, so its own text is reported first.
  if (exchange.body.refused()) return std::unexpected(HttpFailure{HttpFailure::Stage::Body, exchange.body.refusal_text()});
  // When read_body declined, the header callback's deliberate 0 shows up as CURLE_WRITE_ERROR and
  // counts as success with no body.
  if (code == CURLE_OK || (exchange.left_unread && code == CURLE_WRITE_ERROR)) {
    exchange.answer.body = exchange.body.take();
    return std::move(exchange.answer);
  }

  // libcurl's error buffer is more specific than the generic text for the code.
  std::string message = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
  if (exchange.error_status)
    return std::unexpected(HttpFailure{HttpFailure::Stage::BeforeHead, error_status_text(exchange.answer.status)});
  // The stage depends on whether the final answer's head arrived before the failure.
  const bool after_head = exchange.head_done;
  return std::unexpected(HttpFailure{after_head ? HttpFailure::Stage::Body : HttpFailure::Stage::BeforeHead, std::move(message)});
}

// The flag is atomic, so any thread may call these; allow_http_requests lets later requests run
// again.
void abort_http_requests() { requests_aborted = true; }
void allow_http_requests() { requests_aborted = false; }

}  // namespace veyra
