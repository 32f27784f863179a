#include "http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "temp_folder.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

HttpRequest get(std::string url, std::chrono::milliseconds timeout = 10s) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

TEST(HttpClient, SendsOnlyTheHeadersAskedForAndAsksForNoCompression) {
  TestServer server;
  httplib::Headers seen;
  std::string seen_method;
  std::string seen_body;
  server.routes.Put("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    seen = request.headers;
    seen_method = request.method;
    seen_body = request.body;
    response.set_content("done", "text/plain; charset=utf-8");
  });
  server.start();

  auto request = get(server.url("/echo"));
  request.method = "PUT";
  request.headers = {{"Authorization", "Bearer s"}, {"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  const auto answer = send_http_request(request);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(answer->body, "done");
  EXPECT_EQ(seen_method, "PUT");
  EXPECT_EQ(seen_body, R"({"a":1})");
  EXPECT_EQ(seen.find("Authorization")->second, "Bearer s");
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen.count("Accept-Encoding"), 0u);
  EXPECT_EQ(seen.count("User-Agent"), 0u);
  EXPECT_EQ(seen.count("Expect"), 0u);
}

TEST(HttpClient, RefusesEveryAddressThatIsNotHttpOrHttps) {
  for (const char* url : {"file:///etc/passwd", "gopher://127.0.0.1:70/1", "ftp://127.0.0.1/x", "dict://127.0.0.1/d",
                          "ldap://127.0.0.1/", "not a url"}) {
    const auto answer = send_http_request(get(url));
    ASSERT_FALSE(answer.has_value()) << url;
    EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead) << url;
    EXPECT_FALSE(answer.error().message.empty()) << url;
  }
  const auto file = send_http_request(get("file:///etc/passwd"));
  EXPECT_NE(file.error().message.find("file"), std::string::npos) << file.error().message;
}

TEST(HttpClient, RefusesARedirectToAnotherScheme) {
  TestServer server;
  server.routes.Get("/to-file",
                    [](const httplib::Request&, httplib::Response& response) { response.set_redirect("file:///etc/passwd"); });
  server.start();
  const auto answer = send_http_request(get(server.url("/to-file")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_NE(answer.error().message.find("file"), std::string::npos) << answer.error().message;
}

TEST(HttpClient, FollowsTenRedirectsInARowButNotEleven) {
  TestServer server;
  server.routes.Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int left = std::stoi(request.matches[1]);
    if (left == 0) response.set_content("arrived", "text/plain");
    else response.set_redirect("/hop/" + std::to_string(left - 1), left % 2 ? 302 : 307);
  });
  server.start();

  const auto ten = send_http_request(get(server.url("/hop/10")));
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  const auto eleven = send_http_request(get(server.url("/hop/11")));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().stage, HttpFailure::Stage::BeforeHead);
}

TEST(HttpClient, CanLeaveTheBodyOfAnAnswerUnread) {
  TestServer server;
  std::atomic<bool> body_asked = false;
  server.routes.Get("/missing", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content_provider(6, "text/plain", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
      body_asked = true;
      sink.write("absent", 6);
      return true;
    });
  });
  server.start();
  auto request = get(server.url("/missing"));
  std::vector<int> asked;
  request.read_body = [&](int status) {
    asked.push_back(status);
    return false;
  };
  const auto answer = send_http_request(request);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(asked, std::vector<int>{404});
}

TEST(HttpClient, AnErrorStatusCanFailWithTheClientsOwnText) {
  TestServer server;
  server.routes.Get("/gone", [](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_content("later", "text/plain");
  });
  server.start();
  auto request = get(server.url("/gone"));
  request.fail_on_error_status = true;
  const auto answer = send_http_request(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_NE(answer.error().message.find("503"), std::string::npos) << answer.error().message;
}

TEST(HttpClient, ConnectionRefusedFailsBeforeTheHead) {
  const testing::RefusingPort refusing;
  const auto answer = send_http_request(get("http://127.0.0.1:" + std::to_string(refusing.port()) + "/"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_FALSE(answer.error().message.empty());
}

TEST(HttpClient, TheTimeoutCoversTheWaitForTheHeadAndForTheBody) {
  testing::SilentServer silent;
  const auto no_head = send_http_request(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 300ms));
  ASSERT_FALSE(no_head.has_value());
  EXPECT_EQ(no_head.error().stage, HttpFailure::Stage::BeforeHead);

  TestServer server;
  std::atomic<bool> stop = false;
  server.routes.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 100 && !stop; ++i) {
        if (!sink.write("x", 1)) return false;
        std::this_thread::sleep_for(50ms);
      }
      sink.done();
      return true;
    });
  });
  server.start();
  const auto slow_body = send_http_request(get(server.url("/slow"), 300ms));
  stop = true;
  ASSERT_FALSE(slow_body.has_value());
  EXPECT_EQ(slow_body.error().stage, HttpFailure::Stage::Body);
  EXPECT_FALSE(slow_body.error().message.empty());
}

TEST(HttpClient, UsesTheProxyThatTheUsersEnvironmentNames) {
  TestServer proxy;
  std::string asked_for;
  proxy.routes.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    asked_for = request.target;
    response.set_content("via proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  const testing::ScopedEnv http_proxy("http_proxy", proxy.url().c_str());
  const testing::ScopedEnv no_proxy("no_proxy", "");
  // The name never resolves: only the proxy can answer.
  const auto answer = send_http_request(get("http://subscription.invalid/list?x=1"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->body, "via proxy");
  EXPECT_EQ(asked_for, "http://subscription.invalid/list?x=1");
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

TEST(HttpClient, VerifiesTheServersCertificate) {
  testing::UntrustedTlsServer tls;
  const auto answer = send_http_request(get("https://127.0.0.1:" + std::to_string(tls.port()) + "/"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::BeforeHead);
  EXPECT_NE(answer.error().message.find("certificate"), std::string::npos) << answer.error().message;
  EXPECT_EQ(tls.requests(), 0);
}

TEST(HttpClient, AConnectionLostInTheBodyFailsAfterTheHead) {
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
  const auto answer = send_http_request(get("http://127.0.0.1:" + std::to_string(raw.port()) + "/"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::Body);
  EXPECT_FALSE(answer.error().message.empty());
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// The program's exit: a request under way ends at once, and one sent
// afterwards fails before it starts, until requests are allowed again.
TEST(HttpClient, AbortingEndsARequestUnderWayAndRefusesLaterOnesUntilAllowed) {
  testing::SilentServer silent;
  TestServer server;
  server.routes.Get("/ok", [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
  server.start();

  std::optional<HttpResult> hanging;
  std::thread worker([&] { hanging = send_http_request(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 30s)); });
  std::this_thread::sleep_for(300ms);
  const auto aborted_at = std::chrono::steady_clock::now();
  abort_http_requests();
  worker.join();
  const auto waited = std::chrono::steady_clock::now() - aborted_at;
  ASSERT_TRUE(hanging.has_value());
  EXPECT_FALSE(hanging->has_value());
  EXPECT_LT(waited, 1500ms) << "the request waited for its own timeout";

  const auto later = send_http_request(get(server.url("/ok")));
  allow_http_requests();
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().stage, HttpFailure::Stage::BeforeHead);
  const auto allowed = send_http_request(get(server.url("/ok")));
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message;
  EXPECT_EQ(allowed->body, "ok");
}

// An answer above the request's limit fails after its head with the same
// text whether its length is declared (then nothing of it is read) or only
// shows as it streams; one at the limit arrives whole.
TEST(HttpClient, AnAnswerAboveTheLimitIsRefused) {
  TestServer server;
  const auto serve = [&](std::size_t bytes, bool chunked) {
    return [bytes, chunked](const httplib::Request&, httplib::Response& response) {
      const auto provider = [bytes](std::size_t, httplib::DataSink& sink) {
        const std::string block(1000, 'x');
        for (std::size_t sent = 0; sent < bytes; sent += block.size()) {
          if (!sink.write(block.data(), std::min(block.size(), bytes - sent))) return false;
        }
        return true;
      };
      if (chunked)
        response.set_chunked_content_provider("text/plain", [provider](std::size_t, httplib::DataSink& sink) {
          if (!provider(0, sink)) return false;
          sink.done();
          return true;
        });
      else
        response.set_content_provider(bytes, "text/plain",
                                      [provider](std::size_t, std::size_t, httplib::DataSink& sink) { return provider(0, sink); });
    };
  };
  server.routes.Get("/declared-over", serve(10'001, false));
  server.routes.Get("/streamed-over", serve(200'000, true));
  server.routes.Get("/declared-at", serve(10'000, false));
  server.routes.Get("/streamed-at", serve(10'000, true));
  server.start();

  for (const std::string path : {"/declared-over", "/streamed-over"}) {
    auto request = get(server.url(path));
    request.max_body_bytes = 10'000;
    const auto answer = send_http_request(request);
    ASSERT_FALSE(answer.has_value()) << path;
    EXPECT_EQ(answer.error().stage, HttpFailure::Stage::Body) << path;
    EXPECT_EQ(answer.error().message, "the answer is larger than 10000 bytes and was not read") << path;
  }
  for (const std::string path : {"/declared-at", "/streamed-at"}) {
    auto request = get(server.url(path));
    request.max_body_bytes = 10'000;
    const auto answer = send_http_request(request);
    ASSERT_TRUE(answer.has_value()) << path << ": " << answer.error().message;
    EXPECT_EQ(answer->body, std::string(10'000, 'x')) << path;
  }
}

TEST(HttpClient, ADeclaredLengthAboveTheLimitIsRefusedBeforeTheBodyArrives) {
  // The server declares a gigabyte and sends a few bytes: waiting for the
  // rest would run into the timeout instead.
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\nxyz");
  auto request = get("http://127.0.0.1:" + std::to_string(raw.port()) + "/", 20s);
  const auto start = std::chrono::steady_clock::now();
  const auto answer = send_http_request(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "the answer is larger than 64 MiB and was not read");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace veyra
