// The HTTP transport of the Windows build: WinHTTP, with redirects followed
// here rather than by WinHTTP, so that each one is held to the program's
// rules (http and https only, at most 10 in a row, the bearer secret never
// carried to another host). Proxies come from the user's environment
// variables as on Linux, else from the per-user Windows proxy that the user
// or another program set; the one that this program writes while it is on
// is never used for its own requests.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "answer_body.hpp"
#include "http_client.hpp"
#include "http_rules.hpp"
#include "url_text.hpp"
#include "windows/environment_proxy.hpp"
#include "windows/user_proxy.hpp"
#include "windows/windows_paths.hpp"
#include "windows/windows_text.hpp"
#include "windows/winhttp_abort.hpp"

namespace veyra {
namespace {

using Clock = std::chrono::steady_clock;

class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle(InternetHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~InternetHandle() { close(); }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void close() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

  HINTERNET handle_;
};

std::string winhttp_message(DWORD error) {
  if (error == ERROR_WINHTTP_TIMEOUT) return "Operation timed out";
  if (error == ERROR_WINHTTP_CANNOT_CONNECT) return "Could not connect to server";
  if (error == ERROR_WINHTTP_NAME_NOT_RESOLVED) return "Could not resolve host name";
  if (error == ERROR_WINHTTP_SECURE_FAILURE) return "TLS certificate verification failed";
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = platform::from_wide(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "WinHTTP error";
  return text + " (os error " + std::to_string(error) + ")";
}

HttpFailure failure(HttpFailure::Stage stage, DWORD error) { return {stage, winhttp_message(error)}; }

struct Url {
  std::string scheme;
  std::string host;
  INTERNET_PORT port = 0;
  std::string path;  // with the query
  bool secure() const { return scheme == "https"; }
  std::string origin() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

std::optional<Url> parse_url(const std::string& text) {
  const std::wstring wide = platform::to_wide(text);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
  Url url;
  url.scheme = ascii_lowercase(platform::from_wide(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)));
  url.host = ascii_lowercase(platform::from_wide(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength)));
  url.port = parts.nPort;
  url.path = platform::from_wide(std::wstring_view(parts.lpszUrlPath, parts.dwUrlPathLength)) +
             platform::from_wide(std::wstring_view(parts.lpszExtraInfo, parts.dwExtraInfoLength));
  if (url.path.empty()) url.path = "/";
  if (url.host.empty()) return std::nullopt;
  return url;
}

std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  return colon == std::string_view::npos ? std::string() : ascii_lowercase(url.substr(0, colon));
}

// A Location against the address it came from.
std::string resolve_location(const Url& base, const std::string& location) {
  if (!scheme_of(location).empty() && location.find("://") != std::string::npos) return location;
  const std::string authority = base.scheme + "://" + base.host + ":" + std::to_string(base.port);
  if (location.starts_with("//")) return base.scheme + ":" + location;
  if (location.starts_with("/")) return authority + location;
  const std::string path = base.path.substr(0, base.path.find('?'));
  if (location.starts_with("?")) return authority + path + location;
  return authority + path.substr(0, path.rfind('/') + 1) + location;
}

// The proxy for one request, and the credentials it is to be given.
struct ProxyChoice {
  std::wstring address;  // "host:port"
  std::wstring user;
  std::wstring password;
};

// The proxy for one address: the environment's (environment_proxy.hpp), else
// the per-user Windows proxy that the user or another program set
// (user_proxy.hpp), never this program's own. A host that no_proxy names
// goes direct either way; an environment's form that WinHTTP cannot speak
// is refused before anything is sent.
std::expected<std::optional<ProxyChoice>, HttpFailure> proxy_for(const Url& url) {
  if (platform::excluded_from_proxy(url.host)) return std::nullopt;
  const auto environment = platform::environment_proxy_for(url.scheme);
  if (!environment) return std::unexpected(HttpFailure{HttpFailure::Stage::Client, environment.error()});
  if (*environment)
    return ProxyChoice{platform::to_wide((*environment)->address), platform::to_wide((*environment)->user),
                       platform::to_wide((*environment)->password)};
  platform::WindowsPaths paths;
  if (const auto user = platform::user_proxy_for(url.scheme, url.host, paths)) return ProxyChoice{platform::to_wide(*user), {}, {}};
  return std::nullopt;
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

DWORD remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 1 : static_cast<DWORD>(left);
}

// Every wait of the exchange gets what is left of the total; the wait for the
// answer's head has an option of its own.
void set_timeouts(HINTERNET handle, Clock::time_point deadline) {
  const int left = static_cast<int>(remaining_ms(deadline));
  WinHttpSetTimeouts(handle, left, left, left, left);
  DWORD response = static_cast<DWORD>(left);
  WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
}

bool is_redirect(DWORD status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// One exchange's three WinHTTP handles, closed in the reverse order, and the
// header line that carries the proxy's credentials, if it is to be sent.
struct Exchange {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
  std::wstring proxy_authorization;
  std::wstring proxy_user;  // empty when the proxy's address names no credentials
  std::wstring proxy_password;
};

bool set_proxy_credentials(const Exchange& exchange) {
  return WinHttpSetCredentials(exchange.request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                               exchange.proxy_user.c_str(), exchange.proxy_password.c_str(), nullptr) != 0;
}

// The "Proxy-Authorization" line of Basic credentials.
std::wstring basic_proxy_authorization(const std::wstring& user, const std::wstring& password) {
  const std::string pair = platform::from_wide(user + L":" + password);
  const auto* bytes = reinterpret_cast<const BYTE*>(pair.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  if (!CryptBinaryToStringW(bytes, static_cast<DWORD>(pair.size()), flags, nullptr, &length)) return {};
  std::wstring encoded(length, L'\0');
  if (!CryptBinaryToStringW(bytes, static_cast<DWORD>(pair.size()), flags, encoded.data(), &length)) return {};
  encoded.resize(length);
  return L"Proxy-Authorization: Basic " + encoded + L"\r\n";
}

std::unexpected<HttpFailure> refused(HttpFailure::Stage stage, std::string message) {
  return std::unexpected(HttpFailure{stage, std::move(message)});
}

std::unexpected<HttpFailure> refused(HttpFailure::Stage stage, DWORD error) { return std::unexpected(failure(stage, error)); }

// A header that could end its line early is refused before anything is sent.
std::optional<HttpFailure> invalid_header(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (!is_valid_header_name(name) || !is_valid_header_value(value))
      return HttpFailure{HttpFailure::Stage::BeforeHead, "invalid HTTP header value for " + name};
  if (request.user_agent && !is_valid_header_value(*request.user_agent))
    return HttpFailure{HttpFailure::Stage::BeforeHead, "invalid HTTP header value for User-Agent"};
  return std::nullopt;
}

std::expected<Exchange, HttpFailure> open_exchange(const HttpRequest& request, const Url& url, const std::string& method,
                                                   Clock::time_point deadline) {
  const auto chosen = proxy_for(url);
  if (!chosen) return std::unexpected(chosen.error());
  const auto& proxy = *chosen;
  const std::wstring agent = platform::to_wide(request.user_agent.value_or(""));
  Exchange exchange;
  exchange.session = InternetHandle(WinHttpOpen(
      request.user_agent ? agent.c_str() : nullptr, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      proxy ? proxy->address.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!exchange.session) return refused(HttpFailure::Stage::Client, GetLastError());
  set_timeouts(exchange.session.get(), deadline);
  exchange.connection = InternetHandle(WinHttpConnect(exchange.session.get(), platform::to_wide(url.host).c_str(), url.port, 0));
  if (!exchange.connection) return refused(HttpFailure::Stage::BeforeHead, GetLastError());
  exchange.request = InternetHandle(WinHttpOpenRequest(
      exchange.connection.get(), platform::to_wide(method).c_str(), platform::to_wide(url.path).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      // The path is sent as the caller wrote it, already escaped.
      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (url.secure() ? WINHTTP_FLAG_SECURE : 0)));
  if (!exchange.request) return refused(HttpFailure::Stage::BeforeHead, GetLastError());
  // The credentials of the proxy's address go with the first request, as
  // libcurl sends them: in the request itself where the proxy reads it (not
  // in a tunnel, where the server would read them), and to WinHTTP for the
  // tunnel's CONNECT, which it may send only once the proxy asks for them
  // (a 407, answered in send_winhttp_request).
  if (proxy && !proxy->user.empty()) {
    exchange.proxy_user = proxy->user;
    exchange.proxy_password = proxy->password;
    if (!set_proxy_credentials(exchange)) return refused(HttpFailure::Stage::BeforeHead, GetLastError());
    if (!url.secure()) exchange.proxy_authorization = basic_proxy_authorization(proxy->user, proxy->password);
  }
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(exchange.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  set_timeouts(exchange.request.get(), deadline);
  return exchange;
}

// The caller's headers; the secret and other credentials stay with the host
// they were meant for.
std::optional<HttpFailure> add_headers(const Exchange& exchange, const HttpRequest& request, bool same_origin,
                                       const std::string& method, bool has_body) {
  std::wstring headers = exchange.proxy_authorization;
  for (const auto& [name, value] : request.headers) {
    const std::string folded = ascii_lowercase(name);
    if (!same_origin && (folded == "authorization" || folded == "cookie")) continue;
    headers += platform::to_wide(name + ": " + value + "\r\n");
  }
  if (!has_body && sends_empty_content_length(method)) headers += L"Content-Length: 0\r\n";
  if (!headers.empty() && !WinHttpAddRequestHeaders(exchange.request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return failure(HttpFailure::Stage::BeforeHead, GetLastError());
  return std::nullopt;
}

// Sends the request with its body and waits for the answer's head.
std::expected<DWORD, HttpFailure> exchange_head(HINTERNET exchange, const std::optional<std::string>& body) {
  const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
  if (!WinHttpSendRequest(exchange, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, length, length, 0) ||
      !WinHttpReceiveResponse(exchange, nullptr))
    return refused(HttpFailure::Stage::BeforeHead, GetLastError());
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(exchange, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                      WINHTTP_NO_HEADER_INDEX);
  return status;
}

// The length the answer declares; WinHTTP's own number form of it is not to
// be relied on everywhere.
std::optional<std::uint64_t> declared_length(HINTERNET request) {
  const auto text = query_header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (const wchar_t digit : *text) {
    if (digit < L'0' || digit > L'9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(digit - L'0');
  }
  return length;
}

// The whole body within what is left of the total time and the size limit.
std::expected<std::string, HttpFailure> read_body(HINTERNET exchange, const HttpRequest& request, Clock::time_point deadline) {
  AnswerBody collected(request.max_body_bytes, request.budget_share);
  const auto declared = declared_length(exchange);
  if (!collected.expect(declared)) return refused(HttpFailure::Stage::Body, collected.refusal_text());
  char buffer[16384];
  for (;;) {
    if (Clock::now() >= deadline) return refused(HttpFailure::Stage::Body, ERROR_WINHTTP_TIMEOUT);
    const int left = static_cast<int>(remaining_ms(deadline));
    WinHttpSetOption(exchange, WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<int*>(&left), sizeof left);
    // Only what has arrived is read: a read of a whole buffer may wait for it
    // to fill, past the deadline.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(exchange, &available)) return refused(HttpFailure::Stage::Body, GetLastError());
    DWORD got = 0;
    if (available > 0 && !WinHttpReadData(exchange, buffer, std::min<DWORD>(available, sizeof buffer), &got))
      return refused(HttpFailure::Stage::Body, GetLastError());
    if (got == 0) {
      // A connection closed early ends the data as if the body were whole.
      if (declared && collected.size() < *declared)
        return refused(HttpFailure::Stage::Body,
                       "transfer closed with " + std::to_string(*declared - collected.size()) + " bytes remaining to read");
      return collected.take();
    }
    if (!collected.append(std::string_view(buffer, got))) return refused(HttpFailure::Stage::Body, collected.refusal_text());
  }
}

// As browsers do: a 303 becomes a GET, and so does a POST after 301 or 302.
void follow_redirect_method(DWORD status, std::string& method, std::optional<std::string>& body) {
  if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
    method = "GET";
    body.reset();
  }
}

HttpResult send_winhttp_request(const HttpRequest& request) {
  const auto deadline = Clock::now() + request.timeout;
  if (const auto invalid = invalid_header(request)) return std::unexpected(*invalid);

  std::string address = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  std::optional<Url> first;
  for (int redirects = 0;; ++redirects) {
    const std::string scheme = scheme_of(address);
    if (!is_allowed_http_scheme(scheme))
      return refused(HttpFailure::Stage::BeforeHead, "Protocol \"" + scheme + "\" not supported or disabled in libcurl");
    const auto url = parse_url(address);
    if (!url) return refused(HttpFailure::Stage::BeforeHead, "URL rejected: Malformed input to a URL function");
    if (!first) first = url;

    auto exchange = open_exchange(request, *url, method, deadline);
    if (!exchange) return std::unexpected(exchange.error());
    const HINTERNET handle = exchange->request.get();
    if (const auto refusal = add_headers(*exchange, request, url->origin() == first->origin(), method, body.has_value()))
      return std::unexpected(*refusal);
    auto status = exchange_head(handle, body);
    if (!status) return std::unexpected(status.error());
    // A proxy that asks for the credentials its address names gets them once.
    if (*status == 407 && !exchange->proxy_user.empty()) {
      if (!set_proxy_credentials(*exchange)) return refused(HttpFailure::Stage::BeforeHead, GetLastError());
      status = exchange_head(handle, body);
      if (!status) return std::unexpected(status.error());
    }

    const auto location = query_header(handle, WINHTTP_QUERY_LOCATION);
    if (is_redirect(*status) && location && !location->empty()) {
      if (redirects >= MAX_HTTP_REDIRECTS)
        return refused(HttpFailure::Stage::BeforeHead, "Maximum (" + std::to_string(MAX_HTTP_REDIRECTS) + ") redirects followed");
      address = resolve_location(*url, platform::from_wide(*location));
      follow_redirect_method(*status, method, body);
      continue;
    }

    HttpAnswer answer;
    answer.status = static_cast<int>(*status);
    if (const auto type = query_header(handle, WINHTTP_QUERY_CONTENT_TYPE)) answer.content_type = platform::from_wide(*type);
    if (request.fail_on_error_status && answer.status >= 400 && answer.status <= 599)
      return refused(HttpFailure::Stage::BeforeHead, error_status_text(answer.status));
    if (request.read_body && !request.read_body(answer.status)) return answer;
    auto collected = read_body(handle, request, deadline);
    if (!collected) return std::unexpected(collected.error());
    answer.body = std::move(*collected);
    return answer;
  }
}

}  // namespace

HttpResult send_http_request(const HttpRequest& request) { return platform::send_abortably(request, send_winhttp_request); }

}  // namespace veyra
