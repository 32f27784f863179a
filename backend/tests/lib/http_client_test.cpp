// What every HTTP transport of the program must do, whichever one the build
// links (libcurl on Linux, WinHTTP on Windows): both test programs run these.
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "loopback_server.hpp"
#include "proxy_stand_in.hpp"
#include "temp_folder.hpp"
#ifdef _WIN32
#include "untrusted_tls_server.hpp"
#include "windows_test_support.hpp"
#else
#include "test_server.hpp"
#endif

namespace veyra {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

using Answer = testing::HttpAnswer;
using Received = testing::HttpRequest;

// Builds a GET with a 10 s default timeout; tests change method, headers and body on the copy it
// returns.
HttpRequest get(std::string url, std::chrono::milliseconds timeout = 10s) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

std::string loopback_url(int port, const std::string& path = "/") { return "http://127.0.0.1:" + std::to_string(port) + path; }

// Requires a line break on both sides, so only a whole header line with exact case and spacing
// matches.
bool has_header(const Received& request, const std::string& line) {
  return request.head.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Lowercases ASCII letters in both strings so header names compare without regard to case; the
// leading CRLF and trailing colon keep a longer name from matching.
bool names_header(const Received& request, const std::string& name) {
  std::string head = request.head;
  std::string wanted = "\r\n" + name + ":";
  for (auto* text : {&head, &wanted})
    for (auto& c : *text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return head.find(wanted) != std::string::npos;
}

TEST(HttpClient, ReadsTheStatusTheContentTypeAndTheBodyAsSent) {
  LoopbackServer server;
  // Raw bytes under a non-UTF-8 charset: the body must come back byte for byte, unconverted.
  server.routes["/hello"] = [](const Received&) { return Answer{200, "text/plain; charset=gbk", "\xD6\xD0", {}}; };
  server.routes["/missing"] = [](const Received&) { return Answer{404, "text/plain", "gone", {}}; };
  server.start();

  // The target is checked verbatim, so the client must neither re-encode nor decode the query's
  // percent escape.
  const auto answer = send_http_request(get(server.url("/hello?x=1&y=%41")));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->content_type, "text/plain; charset=gbk");
  EXPECT_EQ(answer->body, "\xD6\xD0");
  EXPECT_EQ(server.requests().at(0).target, "/hello?x=1&y=%41");

  // A 404 is still an answer, not a failure, when fail_on_error_status is left unset.
  const auto missing = send_http_request(get(server.url("/missing")));
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "gone");
}

TEST(HttpClient, SendsOnlyTheHeadersAskedForAndAsksForNoCompression) {
  LoopbackServer server;
  // Echoes the method and the body so the test can see both arrived.
  server.routes["/echo"] = [](const Received& r) { return Answer{200, "text/plain; charset=utf-8", r.method + ":" + r.body, {}}; };
  server.start();

  auto put = get(server.url("/echo"));
  put.method = "PUT";
  put.headers = {{"Authorization", "Bearer s"}, {"Content-Type", "application/json"}};
  put.body = R"({"a":1})";
  const auto answer = send_http_request(put);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, R"(PUT:{"a":1})");
  const auto seen = server.requests().at(0);
  EXPECT_TRUE(has_header(seen, "Authorization: Bearer s")) << seen.head;
  EXPECT_TRUE(has_header(seen, "Content-Type: application/json")) << seen.head;
  // names_header ignores case, so no spelling of these headers may be added on the client's own.
  for (const char* name : {"Accept-Encoding", "User-Agent", "Expect"}) EXPECT_FALSE(names_header(seen, name)) << name << seen.head;

  auto post = get(server.url("/echo"));
  post.method = "POST";
  post.body = "x=1";
  // A user agent is sent only when the request names one.
  post.user_agent = "veyra-test";
  ASSERT_TRUE(send_http_request(post));
  EXPECT_TRUE(has_header(server.requests().at(1), "User-Agent: veyra-test")) << server.requests().at(1).head;

  // A PUT without content says so, as browsers do.
  auto empty_put = get(server.url("/echo"));
  empty_put.method = "PUT";
  ASSERT_TRUE(send_http_request(empty_put));
  EXPECT_TRUE(has_header(server.requests().at(2), "Content-Length: 0")) << server.requests().at(2).head;
}

TEST(HttpClient, RefusesAHeaderThatWouldEndItsLineEarly) {
  LoopbackServer server;
  server.routes["/echo"] = [](const Received&) { return Answer{200, "text/plain", "sent", {}}; };
  server.start();
  // Four refusals: CRLF in a value, a bare LF, a colon inside a name, and an empty name; each must
  // fail before anything is sent.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Bad", "a\r\nInjected: 1"}, {"X-Bad", "a\nInjected: 1"}, {"X-Bad: Injected", "1"}, {"", "empty name"}}) {
    auto request = get(server.url("/echo"));
    request.headers = {{name, value}};
    const auto refused = send_http_request(request);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().stage, HttpFailure::Stage::BeforeHead) << name;
  }
  // A user agent carrying CRLF is refused the same way.
  auto agent = get(server.url("/echo"));
  agent.user_agent = "veyra\r\nInjected: 1";
  EXPECT_FALSE(send_http_request(agent));
  // The streamed head is only evaluated when the check fails, that is, when some request did reach
  // the server.
  EXPECT_TRUE(server.requests().empty()) << server.requests().at(0).head;
}

TEST(HttpClient, RefusesEveryAddressThatIsNotHttpOrHttps) {
  // Local-file, legacy-protocol and unparsable addresses all fail BeforeHead with a message.
  for (const char* url : {"file:///etc/passwd", "file:///C:/windows/win.ini", "gopher://127.0.0.1:70/1", "ftp://127.0.0.1/x",
                          "dict://127.0.0.1/d", "ldap://127.0.0.1/", "not a url"}) {
    const auto answer = send_http_request(get(url));
    ASSERT_FALSE(answer.has_value()) << url;
    EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead) << url;
    EXPECT_FALSE(answer.error().message.empty()) << url;
  }
  // The message must name the refused scheme.
  const auto file = send_http_request(get("file:///etc/passwd"));
  EXPECT_NE(file.error().message.find("file"), std::string::npos) << file.error().message;
}

TEST(HttpClient, RefusesARedirectToAnotherScheme) {
  LoopbackServer server;
  // The redirect itself points at a local file; following it must be refused.
  server.routes["/to-file"] = [](const Received&) { return Answer{302, "text/plain", "", {{"Location", "file:///etc/passwd"}}}; };
  server.start();
  const auto answer = send_http_request(get(server.url("/to-file")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_NE(answer.error().message.find("file"), std::string::npos) << answer.error().message;
  // Only the first request reaches the server; the refused hop still counts as failing BeforeHead.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, FollowsTenRedirectsInARowButNotEleven) {
  LoopbackServer server;
  // The number after '=' counts the hops left; odd counts answer 302 and even counts 307, so both
  // kinds are followed. For n=10: ten redirects, then the 200.
  server.routes["/hop"] = [](const Received& r) {
    const int left = std::stoi(r.target.substr(r.target.find('=') + 1));
    if (left == 0) return Answer{200, "text/plain", "arrived", {}};
    return Answer{left % 2 ? 302 : 307, "text/plain", "", {{"Location", "/hop?n=" + std::to_string(left - 1)}}};
  };
  server.start();

  const auto ten = send_http_request(get(server.url("/hop?n=10")));
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");
  // Eleven requests: the first plus ten redirects followed.
  EXPECT_EQ(server.requests().size(), 11u);

  // Starting at 11 needs an eleventh redirect, which is one too many.
  const auto eleven = send_http_request(get(server.url("/hop?n=11")));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().stage, HttpFailure::Stage::BeforeHead);
}

// The controller's secret goes along on a redirect within the same server,
// and never to another host.
TEST(HttpClient, TheSecretNeverFollowsARedirectToAnotherHost) {
  LoopbackServer other;
  other.routes["/landing"] = [](const Received&) { return Answer{200, "text/plain", "other", {}}; };
  other.start();
  LoopbackServer server;
  // Names the other server by localhost, so the redirect changes the host name as well as the
  // port.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/landing";
  server.routes["/here"] = [](const Received&) { return Answer{302, "text/plain", "", {{"Location", "/there"}}}; };
  server.routes["/there"] = [](const Received&) { return Answer{200, "text/plain", "same", {}}; };
  server.routes["/elsewhere"] = [elsewhere](const Received&) { return Answer{307, "text/plain", "", {{"Location", elsewhere}}}; };
  server.start();

  auto same = get(server.url("/here"));
  same.headers = {{"Authorization", "Bearer secret-1"}};
  const auto kept = send_http_request(same);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->body, "same");
  ASSERT_EQ(server.requests().size(), 2u);
  // A redirect within the same server keeps the Authorization header.
  EXPECT_TRUE(has_header(server.requests()[1], "Authorization: Bearer secret-1")) << server.requests()[1].head;

  auto away = get(server.url("/elsewhere"));
  away.headers = {{"Authorization", "Bearer secret-1"}};
  const auto answer = send_http_request(away);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  // The other host's head must not contain the secret anywhere, under any header name.
  EXPECT_EQ(other.requests()[0].head.find("secret-1"), std::string::npos) << other.requests()[0].head;
}

TEST(HttpClient, CanLeaveTheBodyOfAnAnswerUnread) {
  LoopbackServer server;
  server.routes["/missing"] = [](const Received&) { return Answer{404, "text/plain", "absent", {}}; };
  server.start();
  auto request = get(server.url("/missing"));
  std::vector<int> asked;
  // read_body is asked with the status; answering false leaves the body empty while the status
  // still arrives.
  request.read_body = [&](int status) {
    asked.push_back(status);
    return false;
  };
  const auto answer = send_http_request(request);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "");
  // Asked exactly once, with the final status.
  EXPECT_EQ(asked, std::vector<int>{404});
}

TEST(HttpClient, AnErrorStatusCanFailWithTheClientsOwnText) {
  LoopbackServer server;
  server.routes["/gone"] = [](const Received&) { return Answer{503, "text/plain", "later", {}}; };
  server.start();
  auto request = get(server.url("/gone"));
  // Turns a 503 into a failure whose text is fixed, so both transports must produce the same
  // words.
  request.fail_on_error_status = true;
  const auto answer = send_http_request(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_EQ(answer.error().message, "The requested URL returned error: 503");
}

TEST(HttpClient, ConnectionRefusedFailsBeforeTheHead) {
  const testing::UnlistenedPort refusing;
  const auto answer = send_http_request(get(loopback_url(refusing.port())));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_FALSE(answer.error().message.empty());
}

TEST(HttpClient, TheTimeoutCoversTheWaitForTheHeadAndForTheBody) {
  LoopbackServer server;
  // Holds the connection open and never answers.
  server.raw_routes["/silent"] = [&](const Received&, const LoopbackServer::Send&) { server.hold(); };
  // Declares 100 bytes, then sends one about every 50 ms: about 5 s in all, well past the 500 ms
  // timeout. It stops early if hold answers true or a send fails.
  server.raw_routes["/slow"] = [&](const Received&, const LoopbackServer::Send& send) {
    if (!send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n")) return;
    for (int i = 0; i < 100 && send("x"); ++i)
      if (server.hold(50ms)) return;
  };
  server.start();

  // Nothing arrives within 500 ms, so the failure is BeforeHead.
  const auto no_head = send_http_request(get(server.url("/silent"), 500ms));
  ASSERT_FALSE(no_head.has_value());
  EXPECT_EQ(no_head.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_FALSE(no_head.error().message.empty());

  // The head arrives in time but the body lags, so the same timeout fails it in the Body stage.
  const auto slow_body = send_http_request(get(server.url("/slow"), 500ms));
  ASSERT_FALSE(slow_body.has_value());
  EXPECT_EQ(slow_body.error().stage, HttpFailure::Stage::Body);
  EXPECT_FALSE(slow_body.error().message.empty());
}

TEST(HttpClient, AConnectionLostInTheBodyFailsAfterTheHead) {
  LoopbackServer server;
  server.raw_routes["/short"] = [](const Received&, const LoopbackServer::Send& send) {
    // Declares 100 bytes, sends 5 and closes the connection.
    send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
  };
  server.start();
  const auto answer = send_http_request(get(server.url("/short")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::Body);
  EXPECT_FALSE(answer.error().message.empty());
}

TEST(HttpClient, UsesTheProxyThatTheUsersEnvironmentNames) {
  LoopbackServer proxy;
  // The absolute form of the address, with or without the default port.
  for (const char* target : {"http://subscription.invalid/list", "http://subscription.invalid:80/list"})
    proxy.routes[target] = [](const Received&) { return Answer{200, "text/plain", "via proxy", {}}; };
  proxy.start();
  // Points http_proxy at the loopback server for the rest of the test.
  const testing::ScopedEnv http_proxy("http_proxy", proxy.url());
  {
    // no_proxy names only localhost, which does not cover this host.
    const testing::ScopedEnv no_proxy("no_proxy", "localhost");
    // The name never resolves: only the proxy can answer.
    const auto answer = send_http_request(get("http://subscription.invalid/list?x=1"));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    const std::string target = proxy.requests()[0].target;
    // A proxy may be asked with the default port written out or left off; both are accepted.
    EXPECT_TRUE(target == "http://subscription.invalid/list?x=1" || target == "http://subscription.invalid:80/list?x=1") << target;
  }
  {
    // A host that no_proxy names is asked directly (and here not found).
    const testing::ScopedEnv no_proxy("no_proxy", "other.test,.invalid");
    // Short timeout: the direct lookup of this name fails quickly.
    EXPECT_FALSE(send_http_request(get("http://subscription.invalid/list", 3s)));
    // Still one: the .invalid suffix in no_proxy kept the second request away from the proxy.
    EXPECT_EQ(proxy.requests().size(), 1u);
  }
}

// The proxy forms of the environment, one table for both transports. libcurl
// speaks to each proxy as its scheme says; WinHTTP speaks only HTTP to a
// proxy, so on Windows every other form is refused before anything is sent,
// naming the variable and the form but never the credentials (HACKING.md).
// Tunnels: asked for a tunnel (CONNECT), which the stand-in does not open, so
// the request then fails.
enum class ProxyOutcome { ViaHttp, ViaSocks5, Tunnels, Refused, Fails };

struct ProxyFormCase {
  // The environment variable this case sets.
  const char* variable;
  std::string form;  // "{}" stands for the stand-in's "127.0.0.1:port"
  std::string url;
  // Each platform has its own expected outcome, because the two transports handle proxy schemes
  // differently.
  ProxyOutcome on_linux;
  ProxyOutcome on_windows;
  std::string target = {};         // what the proxy is asked for; for a failure, the first byte it got
  std::string authorization = {};  // the Proxy-Authorization line an HTTP proxy receives
  std::string user = {};           // what a SOCKS5 proxy is given
  std::string password = {};
};

TEST(HttpClient, SpeaksToEachProxyFormOfTheEnvironmentAsItsSchemeSays) {
  using enum ProxyOutcome;
  const std::string named = "http://subscription.invalid/list";
  const ProxyFormCase cases[] = {
      {"http_proxy", "http://{}", named, ViaHttp, ViaHttp, named},
      {"http_proxy", "{}", named, ViaHttp, ViaHttp, named},
      {"all_proxy", "HTTP://{}/", named, ViaHttp, ViaHttp, named},
      {"http_proxy", "http://us%65r:p%40ss@{}", named, ViaHttp, ViaHttp, named, "Proxy-Authorization: Basic dXNlcjpwQHNz"},
      {"http_proxy", "user:s3cret@{}", named, ViaHttp, ViaHttp, named, "Proxy-Authorization: Basic dXNlcjpzM2NyZXQ="},
      // socks5 resolves the name itself, socks5h leaves it to the proxy.
      {"http_proxy", "socks5://{}", "http://127.0.0.1:9/list", ViaSocks5, Refused, "127.0.0.1:9"},
      {"http_proxy", "socks5h://{}", named, ViaSocks5, Refused, "subscription.invalid:80"},
      {"all_proxy", "socks5h://user:s3cret@{}", named, ViaSocks5, Refused, "subscription.invalid:80", "", "user", "s3cret"},
      // A proxy reached over TLS: libcurl greets it with TLS, which the
      // stand-in does not speak.
      {"http_proxy", "https://{}", named, Fails, Refused, "0x16"},
      {"http_proxy", "ftp://{}", named, Fails, Refused},
      // The credentials go with the request for a tunnel to an https address.
      {"https_proxy", "http://user:s3cret@{}", "https://subscription.invalid/list", Tunnels, Tunnels, "subscription.invalid:443",
       "Proxy-Authorization: Basic dXNlcjpzM2NyZXQ="},
  };
  for (const auto& proxy_case : cases) {
    testing::ProxyStandIn proxy(!proxy_case.authorization.empty());
    std::string form = proxy_case.form;
    form.replace(form.find("{}"), 2, proxy.address());
    // Clears the other proxy variables listed here and sets no_proxy to a host no case uses, so
    // only this case's variable steers the request.
    const testing::ScopedEnv http_proxy("http_proxy", std::nullopt);
    const testing::ScopedEnv https_proxy("https_proxy", std::nullopt);
    const testing::ScopedEnv https_proxy_upper("HTTPS_PROXY", std::nullopt);
    const testing::ScopedEnv all_proxy("all_proxy", std::nullopt);
    const testing::ScopedEnv all_proxy_upper("ALL_PROXY", std::nullopt);
    const testing::ScopedEnv no_proxy("no_proxy", "other.test");
    const testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    // Set last, so it wins when it is one of the variables just cleared.
    const testing::ScopedEnv variable(proxy_case.variable, form);
    // The variable and its form label every failure message.
    const std::string name = std::string(proxy_case.variable) + "=" + form;
#ifdef _WIN32
    const ProxyOutcome expected = proxy_case.on_windows;
#else
    const ProxyOutcome expected = proxy_case.on_linux;
#endif
    // 5 s keeps the cases that fail from stalling the loop.
    const auto answer = send_http_request(get(proxy_case.url, 5s));
    const auto visits = proxy.visits();
    switch (expected) {
      case ViaHttp:
      case ViaSocks5: {
        ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error().message;
        EXPECT_EQ(answer->body, expected == ViaHttp ? "via http" : "via socks5") << name;
        ASSERT_EQ(visits.size(), 1u) << name;
        const auto& visit = visits[0];
        // An HTTP proxy may see the default port written out; that form is accepted for any case.
        const bool default_port = visit.target == "http://subscription.invalid:80/list";
        EXPECT_TRUE(visit.target == proxy_case.target || default_port) << name << ": " << visit.target;
        if (!proxy_case.authorization.empty()) {
          // Wraps the visit's head in a Received so the header helpers can read it.
          EXPECT_TRUE(has_header(Received{"", "", visit.head, ""}, proxy_case.authorization)) << name << ": " << visit.head;
        } else {
          EXPECT_FALSE(names_header(Received{"", "", visit.head, ""}, "Proxy-Authorization")) << name;
        }
        // Only SOCKS5 cases expect a user and password here; the rest expect them empty.
        EXPECT_EQ(visit.user, proxy_case.user) << name;
        EXPECT_EQ(visit.password, proxy_case.password) << name;
        break;
      }
      case Tunnels: {
        // A transport may ask without the credentials first and give them
        // when the proxy asks for them.
        ASSERT_FALSE(answer.has_value()) << name;
        ASSERT_FALSE(visits.empty()) << name;
        // The last visit counts, since an earlier CONNECT may have gone without credentials.
        const auto& last = visits.back().head;
        EXPECT_TRUE(last.starts_with("CONNECT " + proxy_case.target + " ")) << name << ": " << last;
#ifdef _WIN32
        // Wine's WinHTTP neither sends credentials with a CONNECT nor hands
        // on the proxy's 407 (it fails the request), so only a real Windows
        // shows them there.
        if (testing::running_under_wine()) break;
#endif
        EXPECT_TRUE(has_header(Received{"", "", last, ""}, proxy_case.authorization)) << name << ": " << last;
        break;
      }
      case Refused: {
        ASSERT_FALSE(answer.has_value()) << name;
        // The scheme is the text before "://", as the refusal message names it.
        const std::string scheme = form.substr(0, form.find("://"));
        EXPECT_EQ(answer.error().message, std::string(proxy_case.variable) + " names a " + scheme +
                                              ":// proxy, which Veyra cannot use on Windows: only an HTTP proxy "
                                              "(http://host:port) carries its requests there")
            << name;
        // The refusal must name the variable and scheme but never the password.
        EXPECT_EQ(answer.error().message.find("s3cret"), std::string::npos) << name;
        EXPECT_TRUE(visits.empty()) << name;
        break;
      }
      case Fails: {
        ASSERT_FALSE(answer.has_value()) << name;
        if (proxy_case.target.empty()) {
          EXPECT_TRUE(visits.empty()) << name;
        } else {
          ASSERT_EQ(visits.size(), 1u) << name;
          EXPECT_EQ(visits[0].protocol, proxy_case.target) << name;
        }
        break;
      }
    }
  }
}

TEST(HttpClient, VerifiesTheServersCertificate) {
#ifdef _WIN32
  // On Windows the TLS server needs extra tools. Under CI=true their absence fails the test;
  // elsewhere it skips.
  if (!testing::UntrustedTlsServer::available()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "the TLS test server needs Wine and /usr/bin/openssl";
    GTEST_SKIP() << "the TLS test server needs Wine and /usr/bin/openssl (scripts/setup.sh installs it)";
  }
#endif
  testing::UntrustedTlsServer tls;
  // The server's certificate is not trusted, so the connection must fail BeforeHead.
  const auto answer = send_http_request(get("https://127.0.0.1:" + std::to_string(tls.port()) + "/"));
  // The status is streamed only on failure, which is exactly when an answer exists.
  ASSERT_FALSE(answer.has_value()) << "an untrusted server answered " << answer->status;
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_FALSE(answer.error().message.empty());
}

// The program's exit: a request under way ends at once, and one sent
// afterwards fails before it starts, until requests are allowed again.
TEST(HttpClient, AbortingEndsARequestUnderWayAndRefusesLaterOnesUntilAllowed) {
  LoopbackServer server;
  server.raw_routes["/silent"] = [&](const Received&, const LoopbackServer::Send&) { server.hold(); };
  server.routes["/ok"] = [](const Received&) { return Answer{200, "text/plain", "ok", {}}; };
  server.start();

  std::optional<HttpResult> hanging;
  // The request runs on its own thread so the test can abort it while it waits.
  std::thread worker([&] { hanging = send_http_request(get(server.url("/silent"), 30s)); });
  // Aborting only after the server has the request makes sure it hits a request under way.
  ASSERT_TRUE(server.wait_for_requests(1)) << "the request never arrived";
  const auto aborted_at = std::chrono::steady_clock::now();
  abort_http_requests();
  worker.join();
  const auto waited = std::chrono::steady_clock::now() - aborted_at;
  ASSERT_TRUE(hanging.has_value());
  // The thread finished, and its result is a failure.
  EXPECT_FALSE(hanging->has_value());
  // Far below the request's own 30 s, with room for a loaded machine.
  EXPECT_LT(waited, 10s) << "the request waited for its own timeout";

  // Sent while requests are aborted, so it must fail before starting.
  const auto later = send_http_request(get(server.url("/ok")));
  // Re-allowed before any ASSERT can end the test, so later tests never inherit the refusal.
  allow_http_requests();
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().stage, HttpFailure::Stage::BeforeHead);
  // Still only the aborted request: the refused one never arrived.
  EXPECT_EQ(server.requests().size(), 1u);
  const auto allowed = send_http_request(get(server.url("/ok")));
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message;
  EXPECT_EQ(allowed->body, "ok");
}

// An answer above the request's limit fails after its head with the same
// text whether its length is declared or only shows as it streams; one at
// the limit arrives whole.
TEST(HttpClient, AnAnswerAboveTheLimitIsRefused) {
  // Streams the body in 1000-byte chunks; 3e8 is 1000 in hexadecimal, the chunk-size line. 10'000
  // bytes makes exactly ten chunks and 200'000 makes two hundred, and no length is declared.
  const auto chunked = [](std::size_t bytes) {
    return [bytes](const Received&, const LoopbackServer::Send& send) {
      if (!send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) return;
      const std::string block(1000, 'x');
      for (std::size_t sent = 0; sent < bytes; sent += block.size())
        if (!send("3e8\r\n" + block + "\r\n")) return;
      send("0\r\n\r\n");
    };
  };
  LoopbackServer server;
  // One byte over the 10'000 limit, with its length declared.
  server.routes["/declared-over"] = [](const Received&) { return Answer{200, "text/plain", std::string(10'001, 'x'), {}}; };
  server.routes["/declared-at"] = [](const Received&) { return Answer{200, "text/plain", std::string(10'000, 'x'), {}}; };
  server.raw_routes["/streamed-over"] = chunked(200'000);
  server.raw_routes["/streamed-at"] = chunked(10'000);
  server.start();

  // Declared and streamed overruns must fail in the Body stage with identical text.
  for (const std::string path : {"/declared-over", "/streamed-over"}) {
    auto request = get(server.url(path));
    request.max_body_bytes = 10'000;
    const auto answer = send_http_request(request);
    ASSERT_FALSE(answer.has_value()) << path;
    EXPECT_EQ(answer.error().stage, HttpFailure::Stage::Body) << path;
    EXPECT_EQ(answer.error().message, "the answer is larger than 10000 bytes and was not read") << path;
  }
  // Exactly at the limit, both forms arrive whole.
  for (const std::string path : {"/declared-at", "/streamed-at"}) {
    auto request = get(server.url(path));
    request.max_body_bytes = 10'000;
    const auto answer = send_http_request(request);
    ASSERT_TRUE(answer.has_value()) << path << ": " << answer.error().message;
    EXPECT_EQ(answer->body, std::string(10'000, 'x')) << path;
  }
}

TEST(HttpClient, ADeclaredLengthAboveTheLimitIsRefusedBeforeTheBodyArrives) {
  // The server declares a gigabyte, sends a few bytes and waits: reading on
  // would run into the timeout instead.
  LoopbackServer server;
  server.raw_routes["/huge"] = [&](const Received&, const LoopbackServer::Send& send) {
    if (send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\nxyz")) server.hold();
  };
  server.start();
  const auto start = std::chrono::steady_clock::now();
  // max_body_bytes is left unset; the message shows the limit then in force is 64 MiB.
  const auto answer = send_http_request(get(server.url("/huge"), 20s));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::Body);
  EXPECT_EQ(answer.error().message, "the answer is larger than 64 MiB and was not read");
  // Well under the 20 s timeout, so the refusal came from the declared length, not from waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace veyra
