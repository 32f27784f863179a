/*
 * Tests send_http_request against loopback servers that record every request they get. The checks
 * cover status, content type and raw body bytes, methods and headers, the redirect limit and
 * allowed schemes, the Authorization header across hosts, the total timeout, the proxy variables
 * and the body size limit. Each test gives a LoopbackServer its routes, starts it and builds a
 * request with get. It then checks both the returned answer or failure (its stage and message) and
 * what the server saw, read back through requests().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http_client.hpp"
#include "temp_folder.hpp"
#include "windows_test_server.hpp"

namespace veyra {
namespace {

using testing::HttpAnswer;
using testing::HttpRequest;
using testing::LoopbackServer;

// A request for url with a 10-second total timeout. Only the timeout and proxy cases lower it, so
// the other tests are not cut short; all other fields keep their defaults until a test sets them.
veyra::HttpRequest get(const std::string& url) {
  veyra::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(10'000);
  return request;
}

// Looks for the whole line, name and value, followed by CRLF in the recorded head. So
// "Content-Length: 0" does not match a head that holds "Content-Length: 05".
bool has_header(const testing::HttpRequest& request, const std::string& line) {
  return request.head.find(line + "\r\n") != std::string::npos;
}

TEST(WinHttpClient, StatusTypeAndBody) {
  LoopbackServer server;
  // The body is two raw bytes above 0x7F under a gbk charset. Getting the same bytes back shows
  // the body comes back as bytes, without any re-encoding by charset.
  server.routes["/hello"] = [](const HttpRequest&) { return HttpAnswer{200, "text/plain; charset=gbk", "\xD6\xD0", {}}; };
  server.routes["/missing"] = [](const HttpRequest&) { return HttpAnswer{404, "text/plain", "gone", {}}; };
  server.start();

  const auto answer = send_http_request(get(server.url("/hello?x=1")));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->content_type, "text/plain; charset=gbk");
  EXPECT_EQ(answer->body, "\xD6\xD0");
  // The route is found by path, yet the recorded target keeps the query string as sent.
  EXPECT_EQ(server.requests().at(0).target, "/hello?x=1");
  // No compressed transfer is asked for.
  EXPECT_EQ(server.requests().at(0).head.find("Accept-Encoding"), std::string::npos);

  const auto missing = send_http_request(get(server.url("/missing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "gone");
  // With fail_on_error_status set, the same 404 becomes a failure at the BeforeHead stage with a
  // fixed message, instead of an answer that carries the status.
  auto failing = get(server.url("/missing"));
  failing.fail_on_error_status = true;
  const auto failed = send_http_request(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_EQ(failed.error().message, "The requested URL returned error: 404");
}

TEST(WinHttpClient, MethodsHeadersAndBodies) {
  LoopbackServer server;
  server.routes["/echo"] = [](const HttpRequest& r) { return HttpAnswer{200, "text/plain", r.method + ":" + r.body, {}}; };
  server.start();
  auto post = get(server.url("/echo"));
  post.method = "POST";
  post.body = "{\"a\":1}";
  post.headers = {{"Authorization", "Bearer s"}, {"Content-Type", "application/json"}};
  post.user_agent = "veyra-test";
  const auto posted = send_http_request(post);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->body, "POST:{\"a\":1}");
  const auto seen = server.requests().at(0);
  EXPECT_TRUE(has_header(seen, "Authorization: Bearer s")) << seen.head;
  EXPECT_TRUE(has_header(seen, "User-Agent: veyra-test")) << seen.head;

  // A PUT without a body still sends an explicit Content-Length of 0.
  auto put = get(server.url("/echo"));
  put.method = "PUT";
  ASSERT_TRUE(send_http_request(put));
  EXPECT_TRUE(has_header(server.requests().at(1), "Content-Length: 0")) << server.requests().at(1).head;

  // A header value with CRLF in it would start a header line of its own. The request is refused,
  // and the count staying at 2 shows that it never reached the server.
  auto bad = get(server.url("/echo"));
  bad.headers = {{"X-Bad", "a\r\nInjected: 1"}};
  const auto refused = send_http_request(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(WinHttpClient, RedirectsAreFollowedTenAtMost) {
  LoopbackServer server;
  server.routes["/hop"] = [](const HttpRequest& r) {
    const int left = std::stoi(r.target.substr(r.target.find('=') + 1));
    if (left == 0) return HttpAnswer{200, "text/plain", "arrived", {}};
    return HttpAnswer{302, "text/plain", "", {{"Location", "/hop?n=" + std::to_string(left - 1)}}};
  };
  server.start();
  // The route counts down from n. "/hop?n=10" takes ten 302 hops and then gets 200, which
  // succeeds; n=11 needs an eleventh hop and fails before any head is returned.
  const auto ten = send_http_request(get(server.url("/hop?n=10")));
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  const auto eleven = send_http_request(get(server.url("/hop?n=11")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().stage, HttpFailure::Stage::BeforeHead);
}

TEST(WinHttpClient, OnlyHttpAndHttpsFirstAndAfterARedirect) {
  LoopbackServer server;
  server.routes["/away"] = [](const HttpRequest&) {
    return HttpAnswer{301, "text/plain", "", {{"Location", "file:///C:/windows/win.ini"}}};
  };
  server.start();
  // Schemes other than http and https are refused at the BeforeHead stage.
  for (const std::string url : {"ftp://127.0.0.1/x", "file:///C:/windows/win.ini"}) {
    const auto refused = send_http_request(get(url));
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().stage, HttpFailure::Stage::BeforeHead);
  }
  // A redirect to a file URL is refused as well: the server records only the first request.
  const auto redirected = send_http_request(get(server.url("/away")));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WinHttpClient, TheSecretNeverFollowsARedirectToAnotherHost) {
  LoopbackServer other;
  other.routes["/landing"] = [](const HttpRequest&) { return HttpAnswer{200, "text/plain", "other", {}}; };
  other.start();
  LoopbackServer server;
  // The other server is named as localhost on its own port, so the 307 leads to a different host
  // and port than the first request.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/landing";
  server.routes["/here"] = [](const HttpRequest&) { return HttpAnswer{302, "text/plain", "", {{"Location", "/there"}}}; };
  server.routes["/there"] = [](const HttpRequest&) { return HttpAnswer{200, "text/plain", "same", {}}; };
  server.routes["/elsewhere"] = [elsewhere](const HttpRequest&) {
    return HttpAnswer{307, "text/plain", "", {{"Location", elsewhere}}};
  };
  server.start();

  // A relative Location stays on the same server, so the Authorization header goes with the
  // follow-up request to "/there".
  auto same = get(server.url("/here"));
  same.headers = {{"Authorization", "Bearer secret-1"}};
  ASSERT_TRUE(send_http_request(same));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(has_header(server.requests()[1], "Authorization: Bearer secret-1"));

  auto away = get(server.url("/elsewhere"));
  away.headers = {{"Authorization", "Bearer secret-1"}};
  const auto answer = send_http_request(away);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  // After the cross-host 307, the secret appears nowhere in the head that the other server
  // received, though the answer from it still comes back.
  EXPECT_EQ(other.requests()[0].head.find("secret-1"), std::string::npos) << other.requests()[0].head;
}

TEST(WinHttpClient, ASilentServerRunsIntoTheTotalTimeout) {
  LoopbackServer server;
  server.routes["/slow"] = [](const HttpRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    return HttpAnswer{200, "text/plain", "late", {}};
  };
  server.start();
  auto slow = get(server.url("/slow"));
  // The route sleeps 3000 ms against a 500 ms total timeout, so the call fails before a head
  // arrives and still carries a message.
  slow.timeout = std::chrono::milliseconds(500);
  const auto answer = send_http_request(slow);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_FALSE(answer.error().message.empty());
}

TEST(WinHttpClient, TheProxyVariablesAreHonoured) {
  LoopbackServer proxy;
  // The absolute form of the address, with or without the default port.
  for (const char* target : {"http://example.invalid/x", "http://example.invalid:80/x"})
    proxy.routes[target] = [](const HttpRequest&) { return HttpAnswer{200, "text/plain", "via proxy", {}}; };
  proxy.start();
  // http_proxy points at the loopback proxy, which answers the absolute-form targets registered
  // above.
  testing::ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  {
    // no_proxy names only localhost, so example.invalid goes through the proxy and is answered
    // there.
    testing::ScopedEnv no_proxy("no_proxy", "localhost");
    const auto answer = send_http_request(get("http://example.invalid/x"));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "via proxy");
    EXPECT_EQ(proxy.requests().size(), 1u);
  }
  {
    // A host that no_proxy names is asked directly (and here not found).
    testing::ScopedEnv no_proxy("no_proxy", "other.test,.invalid");
    // ".invalid" in no_proxy matches example.invalid by its ending, so the client goes direct. The
    // name is not found, the call fails within its 3000 ms timeout, and the proxy count stays at
    // 1.
    auto direct = get("http://example.invalid/x");
    direct.timeout = std::chrono::milliseconds(3000);
    EXPECT_FALSE(send_http_request(direct));
    EXPECT_EQ(proxy.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// A limit of 4 against a 5-byte body fails at the Body stage. The expected message comes from an
// AnswerBody with the same limit told to expect 5 bytes, so the test follows the client's own
// wording.
TEST(WinHttpClient, AnAnswerAboveTheLimitIsRefused) {
  testing::LoopbackServer server;
  server.routes["/big"] = [](const testing::HttpRequest&) { return testing::HttpAnswer{200, "text/plain", "12345", {}}; };
  server.start();
  auto request = get(server.url("/big"));
  request.max_body_bytes = 4;
  const auto refused = send_http_request(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpFailure::Stage::Body);
  AnswerBody same(4);
  (void)same.expect(5);
  EXPECT_EQ(refused.error().message, same.refusal_text());
  // A limit equal to the body length, 5, is accepted, so the limit is inclusive.
  request.max_body_bytes = 5;
  const auto fits = send_http_request(request);
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->body, "12345");
}

}  // namespace
}  // namespace veyra
