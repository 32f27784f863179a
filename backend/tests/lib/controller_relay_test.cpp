/*
 * These tests cover the relay that forwards a page's request to the core's local controller.
 * mihomo_request takes a method, path, optional JSON body, port and secret, and builds a loopback
 * URL. It accepts only GET, PUT, PATCH and DELETE in any letter case, and sends the body compact
 * with a bearer header. It returns the answer rewritten compactly, or a message. FakeController
 * serves any path and method on a test server, records each request and replies with a canned
 * answer per path. Later tests drive the same call through the command dispatcher and the shared
 * budget that holds answer sizes until replies are handed on.
 */
#include "controller_relay.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "dispatch_harness.hpp"
#include "json_text.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// One recorded request; target keeps the query string as it was sent, so tests can check the exact
// request line the relay produced.
struct Seen {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;
};

// Reply for one path. The defaults are what every path without its own answer gets: 200 with a
// small JSON object.
struct Canned {
  int status = 200;
  std::string body = R"({"ok":true})";
  std::string content_type = "application/json";
};

// A stand-in for the core's controller: records every request and answers
// each path with its canned answer.
class FakeController {
 public:
  // One handler is registered under the pattern ".*" for six methods, so any path and method
  // reaches it and is recorded; only then is the server started.
  FakeController() {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      // Falls back to the default reply when the path has no canned answer. The lookup uses
      // request.path, without the query, while target is what gets recorded.
      Canned canned;
      {
        // The handler runs on the server's threads while the test calls answer() and seen(), so
        // recording and lookup share the mutex.
        std::lock_guard lock(mutex_);
        seen_.push_back({request.method, request.target, request.body, request.headers});
        if (const auto found = answers_.find(request.path); found != answers_.end()) canned = found->second;
      }
      response.status = canned.status;
      // An empty canned body sets no content at all, so the reply carries no Content-Type; the 204
      // and 401 cases rely on this.
      if (!canned.body.empty()) response.set_content(canned.body, canned.content_type);
    };
    server_.routes.Get(".*", handler);
    server_.routes.Put(".*", handler);
    server_.routes.Patch(".*", handler);
    server_.routes.Delete(".*", handler);
    // POST and OPTIONS are served too, so if the relay ever sent them they would show up in
    // seen(), and the refusal test's empty check would catch it.
    server_.routes.Post(".*", handler);
    server_.routes.Options(".*", handler);
    server_.start();
  }

  // Replaces any earlier answer for the same path; the answer test reuses "/x" for every case this
  // way.
  void answer(const std::string& path, Canned canned) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(canned);
  }
  // Returns a copy taken under the lock, so callers never read the vector while a handler appends
  // to it.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }

  // Fields go in the order method, path, body, port, secret; the default secret "s" and the 10s
  // timeout are the same for every test that uses this helper.
  Result<WrittenJson> call(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                           std::string secret = "s") {
    return mihomo_request({std::move(method), std::move(path), std::move(body), port(), std::move(secret)}, 10s);
  }

 private:
  TestServer server_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::map<std::string, Canned> answers_;
};

TEST(ControllerRelay, PathsAreNormalisedAndSentToTheLoopbackAddress) {
  EXPECT_EQ(controller_url(9090, "/version"), "http://127.0.0.1:9090/version");
  EXPECT_EQ(controller_url(0, "version"), "http://127.0.0.1:0/version");
  EXPECT_EQ(controller_url(65535, ""), "http://127.0.0.1:65535/");
  EXPECT_EQ(normalize_controller_path("//x"), "//x");
  EXPECT_EQ(normalize_controller_path(" /x"), "/ /x");
}

TEST(ControllerRelay, MethodsAndPathsReachTheController) {
  // Method case is ignored and uppercased, an empty path becomes "/", and a query with percent
  // escapes passes through untouched.
  const std::array<std::array<const char*, 4>, 7> cases = {{
      // method, path, sent method, sent target
      {"get", "/version", "GET", "/version"},
      {"Get", "version", "GET", "/version"},
      {"put", "", "PUT", "/"},
      {"PATCH", "/proxies/VEYRA", "PATCH", "/proxies/VEYRA"},
      {"delete", "//x", "DELETE", "//x"},
      {"GET", "/group/VEYRA/delay?url=https%3A%2F%2Fcp.example%2Fgenerate_204&timeout=5000", "GET",
       "/group/VEYRA/delay?url=https%3A%2F%2Fcp.example%2Fgenerate_204&timeout=5000"},
      {"dElEtE", "/connections", "DELETE", "/connections"},
  }};
  for (const auto& [method, path, sent_method, sent_target] : cases) {
    // A fresh controller per case, so seen() holds exactly this case's one request.
    FakeController controller;
    const auto answer = controller.call(method, path);
    ASSERT_TRUE(answer.has_value()) << method << " " << path << ": " << answer.error();
    EXPECT_EQ(answer->text, R"({"ok":true})");
    const auto seen = controller.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, sent_method);
    EXPECT_EQ(seen[0].target, sent_target);
  }
}

TEST(ControllerRelay, OtherMethodsAreRefusedBeforeAnythingIsSent) {
  // Blanks around a method are not trimmed, and POST, HEAD and OPTIONS are refused. Each message
  // ends with the method uppercased, or with nothing for an empty method.
  const std::pair<const char*, const char*> cases[] = {
      {" GET", "不支持的请求方法： GET"}, {"post", "不支持的请求方法：POST"},
      {"HEAD", "不支持的请求方法：HEAD"}, {"options", "不支持的请求方法：OPTIONS"},
      {"", "不支持的请求方法："},         {"GET ", "不支持的请求方法：GET "},
      {"gets", "不支持的请求方法：GETS"}, {"pu\xC3\x9F", "不支持的请求方法：PUSS"},
  };
  // One controller serves every case; the final check proves that no refused call reached it.
  FakeController controller;
  for (const auto& [method, message] : cases) {
    const auto answer = controller.call(method, "/version");
    ASSERT_FALSE(answer.has_value()) << method;
    EXPECT_EQ(answer.error(), message);
  }
  EXPECT_TRUE(controller.seen().empty());
}

TEST(ControllerRelay, ABodyIsSentCompactWithItsContentTypeAndOnlyWhenPresent) {
  struct Case {
    const char* method;
    std::optional<Json> body;
    const char* sent;  // null: no body and no content type
  };
  // Keys come out sorted with no blanks, and non-ASCII text is kept as is. false and 0 are still
  // sent, so "present" means the optional holds a value, not that the value is truthy.
  const Case cases[] = {
      {"PUT", std::nullopt, nullptr},
      {"GET", std::nullopt, nullptr},
      {"PUT", Json::parse(R"({"b":1,"a":"节点"})"), R"({"a":"节点","b":1})"},
      {"PATCH", Json::object(), "{}"},
      {"PUT", Json(false), "false"},
      {"DELETE", Json(0), "0"},
      {"PUT", Json::parse(R"([1, {"y":null,"x":[]}])"), R"([1,{"x":[],"y":null}])"},
  };
  for (const auto& c : cases) {
    FakeController controller;
    const auto answer = controller.call(c.method, "/proxies/VEYRA", c.body);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto seen = controller.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    // A missing body means both an empty body and no Content-Type header.
    if (c.sent == nullptr) {
      EXPECT_EQ(seen[0].body, "");
      EXPECT_EQ(seen[0].headers.count("Content-Type"), 0u) << c.method;
    } else {
      EXPECT_EQ(seen[0].body, c.sent);
      EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
    }
  }
}

// `depth` arrays inside one another around one number.
Json nested_value(std::size_t depth) {
  // Depth 0 yields just 7; depth 2 yields [[7]].
  Json value = 7;
  for (std::size_t level = 0; level < depth; ++level) value = Json::array({std::move(value)});
  return value;
}

// The same value as text, e.g. depth 2 gives "[[7]]", which matches how nested_value is written
// compactly.
std::string nested_text(std::size_t depth) { return std::string(depth, '[') + "7" + std::string(depth, ']'); }

// The writer of a body and the page's reader of an answer recurse; a value
// deeper than any real one is refused before either sees it.
TEST(ControllerRelay, BodiesAndAnswersAreTakenToTheDepthLimitAndRefusedPastIt) {
  {
    FakeController controller;
    // Exactly at the limit, the body is written and sent byte for byte.
    const auto answer = controller.call("PUT", "/configs", nested_value(MAX_JSON_DEPTH));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_EQ(controller.seen().size(), 1u);
    EXPECT_EQ(controller.seen()[0].body, nested_text(MAX_JSON_DEPTH));
  }
  {
    FakeController controller;
    // One level deeper, the body is refused before sending. The message names 512 levels, which is
    // the value of MAX_JSON_DEPTH here.
    const auto answer = controller.call("PUT", "/configs", nested_value(MAX_JSON_DEPTH + 1));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "the request body: the JSON value is nested deeper than 512 levels");
    EXPECT_TRUE(controller.seen().empty());
  }
  // Answers are checked at the limit, one past it and far past it; anything deeper than the limit
  // fails with the reader's depth message instead of being parsed.
  for (const std::size_t depth : {MAX_JSON_DEPTH, MAX_JSON_DEPTH + 1, std::size_t{100'000}}) {
    FakeController controller;
    controller.answer("/deep", {200, nested_text(depth)});
    const auto answer = controller.call("GET", "/deep");
    if (depth <= MAX_JSON_DEPTH) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->text, nested_text(depth));
    } else {
      ASSERT_FALSE(answer.has_value()) << depth;
      EXPECT_EQ(answer.error(), "mihomo API 响应解析失败：the JSON value is nested deeper than 512 levels");
    }
  }
}

TEST(ControllerRelay, TheBearerHeaderIsSentAlsoForAnEmptySecret) {
  for (const std::string secret : {"", "0d5c-secret"}) {
    // The raw server records the request heads exactly as they arrive and replies with a fixed
    // "{}".
    testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    const auto answer = mihomo_request({"GET", "/version", std::nullopt, static_cast<std::uint16_t>(raw.port()), secret}, 10s);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto heads = raw.heads();
    ASSERT_EQ(heads.size(), 1u);
    // The appended "\r\n" lets the last header line match the "\r\n...\r\n" pattern too. An empty
    // secret still yields "Authorization: Bearer " with nothing after it.
    EXPECT_NE((heads[0] + "\r\n").find("\r\nAuthorization: Bearer " + secret + "\r\n"), std::string::npos) << heads[0];
    // A GET without a body sends no Content-Type.
    EXPECT_EQ(heads[0].find("Content-Type"), std::string::npos) << heads[0];
  }
}

TEST(ControllerRelay, ControlCharactersCannotSmuggleHeadersIntoTheRequest) {
  FakeController controller;
  // A line break in the secret fails the whole call, and nothing is sent.
  const auto by_secret = controller.call("GET", "/version", std::nullopt, "s\r\nX-Injected: 1");
  ASSERT_FALSE(by_secret.has_value());
  EXPECT_TRUE(controller.seen().empty());
  // Line breaks in a path are dropped and its blanks escaped, so the path
  // stays one request target.
  const auto by_path = controller.call("GET", "/version HTTP/1.1\r\nX-Injected: 1\r\nX:");
  ASSERT_TRUE(by_path.has_value()) << by_path.error();
  const auto seen = controller.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Blanks become %20 and CR/LF are removed, so "/version HTTP/1.1\r\nX-Injected: 1\r\nX:" turns
  // into "/version%20HTTP/1.1X-Injected:%201X:".
  EXPECT_EQ(seen[0].target, "/version%20HTTP/1.1X-Injected:%201X:");
  EXPECT_FALSE(seen[0].headers.contains("X-Injected"));
}

TEST(ControllerRelay, AnswersAsThePageReceivesThem) {
  struct Case {
    Canned canned;
    std::optional<std::string> value;  // the answer written compactly; null: a failure
    std::string message;               // the failure, or its start for reader texts
  };
  const std::string utf16 = std::string("\xFF\xFE") + std::string("{\0\"\0a\0\"\0:\0\"\0\x82\x82\"\0}\0", 18);
  // Empty or blank bodies, including a 204, come back as {}. Duplicate keys keep the last value,
  // and large integers stay exact. Trailing values, leading non-JSON or a doubled marker fail with
  // the reader's message. Any status outside 2xx gives "mihomo API 返回", the code, its reason
  // phrase (or <unknown status code>) and the body.
  const Case cases[] = {
      {{204, "", "application/json"}, "{}", ""},
      {{200, " \r\n\t \n", "application/json"}, "{}", ""},
      {{200, "\xE3\x80\x80\xC2\xA0", "text/plain"}, "{}", ""},
      {{200, "null", "application/json"}, "null", ""},
      {{200, "[]", "application/json"}, "[]", ""},
      {{200, R"("Meta")", "application/json"}, R"("Meta")", ""},
      {{200, "\n {\"z\":1, \"a\":{\"d\":0,\"c\":1}} \r\n", "application/json"}, R"({"a":{"c":1,"d":0},"z":1})", ""},
      {{200, R"({"a":1,"b":2,"a":3})", "application/json"}, R"({"a":3,"b":2})", ""},
      {{200, R"([9007199254740993,18446744073709551615,-9223372036854775808,1.5])", "application/json"},
       R"([9007199254740993,18446744073709551615,-9223372036854775808,1.5])",
       ""},
      {{200, utf16, "application/json"}, "{\"a\":\"\xE8\x8A\x82\"}", ""},
      {{200, "{\"name\":\"\xD6\xD0\xCE\xC4\"}", "application/json; charset=gbk"}, R"({"name":"中文"})", ""},
      {{200, "ok", "text/plain"},
       std::nullopt,
       "mihomo API 响应解析失败：[json.exception.parse_error.101] parse error at line 1, column 1"},
      {{200, "{} {}", "application/json"}, std::nullopt, "mihomo API 响应解析失败："},
      {{200, "\xC2\xA0{}", "application/json"}, std::nullopt, "mihomo API 响应解析失败："},
      {{200, "\xEF\xBB\xBF\xEF\xBB\xBF{}", "application/json"}, std::nullopt, "mihomo API 响应解析失败："},
      {{404, "not found", "text/plain"}, std::nullopt, "mihomo API 返回 404 Not Found: not found"},
      {{401, "", "text/plain"}, std::nullopt, "mihomo API 返回 401 Unauthorized: "},
      {{499, " x \n", "text/plain"}, std::nullopt, "mihomo API 返回 499 <unknown status code>:  x \n"},
      {{503, "\xD6\xD0", "text/plain; charset=gbk"}, std::nullopt, "mihomo API 返回 503 Service Unavailable: 中"},
      {{302, "", "text/plain"}, std::nullopt, "mihomo API 返回 302 Found: "},
  };
  // One controller for all cases; answer("/x") overwrites the previous case's reply.
  FakeController controller;
  for (const auto& c : cases) {
    controller.answer("/x", c.canned);
    const auto answer = controller.call("GET", "/x");
    if (c.value) {
      ASSERT_TRUE(answer.has_value()) << c.canned.body << ": " << answer.error();
      EXPECT_EQ(answer->text, *c.value);
    } else {
      ASSERT_FALSE(answer.has_value()) << c.canned.body;
      // Reader failures are matched only by their start. Status failures are compared whole,
      // because they consist only of the code, reason and body.
      EXPECT_TRUE(answer.error().starts_with(c.message)) << answer.error();
      if (c.message.starts_with("mihomo API 返回")) {
        EXPECT_EQ(answer.error(), c.message);
      }
    }
  }
}

TEST(ControllerRelay, ReaderErrorsNameTheLineAndColumn) {
  FakeController controller;
  // The stray word sits on the third line, and the reader's error has to say so.
  controller.answer("/x", {200, "{\n  \"a\": 1,\n  oops\n}", "application/json"});
  const auto answer = controller.call("GET", "/x");
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("line 3, column"), std::string::npos) << answer.error();
}

TEST(ControllerRelay, NoListenerFailsAtOnceWithTheClientsText) {
  const testing::RefusingPort refusing;
  // Port 0 and a port that refuses connections must both fail well before the 60s timeout. The
  // error text comes from the HTTP client, so it does not start with "mihomo API".
  for (const int port : {0, refusing.port()}) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = mihomo_request({"GET", "/version", std::nullopt, static_cast<std::uint16_t>(port), ""}, 60s);
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().empty());
    EXPECT_FALSE(answer.error().starts_with("mihomo API")) << answer.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "waited for the timeout";
  }
}

TEST(ControllerRelay, ASilentControllerFailsWhenTheTimeoutRunsOut) {
  testing::SilentServer silent;
  const auto started = std::chrono::steady_clock::now();
  // A 400ms timeout against a server that never answers: the error names the timeout, and the
  // check below accepts 300ms to allow for an early timer.
  const auto answer = mihomo_request({"GET", "/version", std::nullopt, static_cast<std::uint16_t>(silent.port()), "s"}, 400ms);
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
  // It waited for the answer (libcurl may fire its timer a little early) rather than failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

// Through the command bridge: arguments are read inside the task.
TEST(MihomoRequestCommand, TwoCallsAtOnceBothAnswerEachItsOwn) {
  TestServer server;
  std::mutex mutex;
  std::condition_variable arrived;
  bool proxies_in = false;
  bool providers_in = false;
  // Each answer waits until the other request is in, so the calls only finish
  // when both were under way at the same time.
  const auto wait_for_other = [&](bool& mine, const bool& other) {
    std::unique_lock lock(mutex);
    mine = true;
    arrived.notify_all();
    return arrived.wait_for(lock, 5s, [&] { return other; });
  };
  server.routes.Get("/proxies", [&](const httplib::Request&, httplib::Response& response) {
    const bool together = wait_for_other(proxies_in, providers_in);
    response.set_content(together ? R"({"proxies":{}})" : R"({"alone":true})", "application/json");
  });
  server.routes.Get("/providers/proxies/active", [&](const httplib::Request&, httplib::Response& response) {
    const bool together = wait_for_other(providers_in, proxies_in);
    response.set_content(together ? R"({"providers":{}})" : R"({"alone":true})", "application/json");
  });
  server.start();

  testing::DispatchHarness h;
  const auto args = [&](const char* path) {
    // The command's argument keys: method, path, body, controllerPort and secret.
    return Json{{"method", "GET"}, {"path", path}, {"body", nullptr}, {"controllerPort", server.port()}, {"secret", "s"}};
  };
  // start returns at once with handled set when the dispatcher knows the command; answer is filled
  // in later by the task.
  const auto first = h.start("mihomo_request", args("/proxies"));
  const auto second = h.start("mihomo_request", args("/providers/proxies/active"));
  ASSERT_TRUE(first.handled && second.handled);
  h.wait_for({&first, &second});
  ASSERT_TRUE(first.answer->has_value() && second.answer->has_value());
  ASSERT_TRUE((*first.answer)->has_value()) << (*first.answer)->error();
  ASSERT_TRUE((*second.answer)->has_value()) << (*second.answer)->error();
  // The first * opens the optional answer, the second the result inside it, leaving the answer
  // text.
  EXPECT_EQ(**first.answer, R"({"proxies":{}})");
  EXPECT_EQ(**second.answer, R"({"providers":{}})");
}

TEST(MihomoRequestCommand, ABadArgumentIsRejectedFromTheTaskAndNothingIsSent) {
  FakeController controller;
  const int port = controller.port();
  struct Case {
    Json args;
    const char* message;
  };
  // Checks are per key. A missing method is reported even when path and controllerPort are also
  // wrong, and 65536 is rejected because it exceeds a u16 port.
  const Case cases[] = {
      {Json{{"method", "GET"}, {"path", "/version"}, {"secret", "s"}},
       "command mihomo_request missing required key controllerPort"},
      {Json{{"method", "GET"}, {"path", "/version"}, {"controllerPort", 65536}, {"secret", "s"}},
       "invalid args `controllerPort` for command `mihomo_request`: invalid value: integer `65536`, expected u16"},
      {Json{{"path", 5}, {"controllerPort", "x"}}, "command mihomo_request missing required key method"},
      {Json{{"method", "GET"}, {"path", nullptr}, {"controllerPort", port}, {"secret", "s"}},
       "invalid args `path` for command `mihomo_request`: invalid type: null, expected a string"},
      {Json{{"method", "GET"}, {"path", "/version"}, {"controllerPort", port}},
       "command mihomo_request missing required key secret"},
  };
  for (const auto& c : cases) {
    testing::DispatchHarness h;
    const auto pending = h.start("mihomo_request", c.args);
    ASSERT_TRUE(pending.handled);
    // The dispatcher returned without answering: the task does.
    EXPECT_FALSE(pending.answer->has_value());
    h.wait_for({&pending});
    ASSERT_TRUE(pending.answer->has_value());
    ASSERT_FALSE((*pending.answer)->has_value());
    EXPECT_EQ((*pending.answer)->error(), c.message);
  }
  // None of the rejected argument sets produced a request to the controller.
  EXPECT_TRUE(controller.seen().empty());
}

TEST(MihomoRequestCommand, ABodyOfZeroOrFalseIsSentAndTheAnswerComesBackCompact) {
  FakeController controller;
  // "mode" appears twice; the rewritten answer keeps the last value and sorts the keys.
  controller.answer("/configs", {200, "{ \"mode\" : \"rule\", \"allow-lan\": false, \"mode\": \"global\" }", "application/json"});
  testing::DispatchHarness h;
  // A lowercase method, a path without a slash, a body of 0, an empty secret and an extra key are
  // all accepted; the extra key is ignored.
  const auto answer = h.call("mihomo_request", Json{{"method", "patch"},
                                                    {"path", "configs"},
                                                    {"body", 0},
                                                    {"controllerPort", controller.port()},
                                                    {"secret", ""},
                                                    {"extra", 1}});
  ASSERT_TRUE(answer.has_value() && answer->has_value()) << (answer ? answer->error() : "unhandled");
  EXPECT_EQ(**answer, R"({"allow-lan":false,"mode":"global"})");
  const auto seen = controller.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].body, "0");
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

TEST(ControllerRelay, TheSecretDoesNotFollowARedirectToAnotherHost) {
  TestServer elsewhere;
  std::mutex mutex;
  std::vector<httplib::Headers> seen;
  elsewhere.routes.Get("/landed", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    seen.push_back(request.headers);
    response.set_content(R"({"landed":true})", "application/json");
  });
  elsewhere.start();
  TestServer controller;
  controller.routes.Get("/version", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://localhost:" + std::to_string(elsewhere.port()) + "/landed", 302);
  });
  controller.start();

  const auto answer =
      mihomo_request({"GET", "/version", std::nullopt, static_cast<std::uint16_t>(controller.port()), "top-secret"}, 10s);
  // The redirect is followed, so the answer is the other server's, but the header checks below
  // require that no Authorization reached it.
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->text, R"({"landed":true})");
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].count("Authorization"), 0u);
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

TEST(ControllerRelay, AnAnswerAboveSixtyFourMebibytesIsRefusedUnread) {
  // The declared Content-Length is one byte over the limit while only "[1," follows, so the
  // refusal rests on the header alone. The message states the limit as 64 MiB.
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(CONTROLLER_ANSWER_LIMIT + 1) + "\r\n\r\n[1,");
  const auto answer = mihomo_request({"GET", "/proxies", std::nullopt, static_cast<std::uint16_t>(raw.port()), "s"}, 20s);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the answer is larger than 64 MiB and was not read");
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// Every relayed answer under way holds its size in one budget until its reply
// is handed on; one that the budget cannot hold is refused with a message.
TEST(MihomoRequestCommand, AnswersUnderWayShareOneBudgetUntilTheirRepliesAreHandedOn) {
  constexpr std::size_t MEBIBYTE = 1024 * 1024;
  // Two mebibytes of 'x' inside a one-string array, so the answer is 2 MiB plus 4 bytes.
  const std::string big = "[\"" + std::string(2 * MEBIBYTE, 'x') + "\"]";
  TestServer server;
  server.routes.Get("/big",
                    [&](const httplib::Request&, httplib::Response& response) { response.set_content(big, "application/json"); });
  server.routes.Get("/missing", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content(big, "text/plain");
  });
  server.start();
  const Json args{{"method", "GET"}, {"path", "/big"}, {"controllerPort", server.port()}, {"secret", ""}};
  // A single process-wide budget; it has to start empty, or the size checks below would be off.
  auto& budget = relay_answer_budget();
  ASSERT_EQ(budget.in_use(), 0u);

  testing::DispatchHarness h;
  {
    AnswerBudget::Share others(budget);
    // Holding all but 1 MiB leaves too little room for the 2 MiB answer. The call is refused with
    // the holder's refusal text, and the hold is released when others leaves the block.
    ASSERT_TRUE(others.hold(budget.capacity() - MEBIBYTE));
    const auto refused = h.call("mihomo_request", args);
    ASSERT_TRUE(refused.has_value() && !refused->has_value());
    EXPECT_EQ(refused->error(), others.refusal_text());
  }

  const auto pending = h.start("mihomo_request", args);
  // Answered on the worker, not yet handed on by the main thread: still held.
  for (int i = 0; i < 500 && budget.in_use() < big.size(); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_GE(budget.in_use(), big.size());
  h.wait_for({&pending});
  ASSERT_TRUE(pending.answer->has_value());
  ASSERT_TRUE((*pending.answer)->has_value()) << (*pending.answer)->error();
  EXPECT_EQ(***pending.answer, big);
  // Handing the reply on released everything it held.
  EXPECT_EQ(budget.in_use(), 0u);

  // An error's message carries the whole answer, and holds it the same way.
  Json missing = args;
  missing["path"] = "/missing";
  const auto failing = h.start("mihomo_request", missing);
  for (int i = 0; i < 500 && budget.in_use() < big.size(); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_GE(budget.in_use(), big.size());
  h.wait_for({&failing});
  ASSERT_TRUE(failing.answer->has_value());
  ASSERT_FALSE((*failing.answer)->has_value());
  // The 404 message carries the whole 2 MiB body, which is why the failure held the same amount as
  // a success.
  EXPECT_EQ((*failing.answer)->error(), "mihomo API 返回 404 Not Found: " + big);
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// The budget holds every copy of an answer alive at once: the bytes and the
// text decoded beside them, the text and its rewrite, which may be longer
// (1e5 is written 100000.0). An answer the budget could hold only as it
// arrived, not as it is rewritten, is refused.
TEST(ControllerRelay, TheBudgetHoldsTheDecodedTextAndTheRewriteBesideTheAnswer) {
  constexpr std::size_t KIBIBYTE = 1024;
  // Each ",1e5" is rewritten as ",100000.0", 4 characters growing to 9, so the rewrite is more
  // than twice the size of the roughly 512 KiB input.
  std::string numbers = "[1e5";
  while (numbers.size() < 512 * KIBIBYTE) numbers += ",1e5";
  numbers += "]";
  const std::string rewritten = *rewrite_compact_json_through_library(numbers);
  ASSERT_GT(rewritten.size(), 2 * numbers.size());
  // Latin-1 bytes are decoded into a text of their own.
  const std::string latin = "[\"" + std::string(1024 * KIBIBYTE, '\xE9') + "\"]";
  TestServer server;
  server.routes.Get(
      "/numbers", [&](const httplib::Request&, httplib::Response& response) { response.set_content(numbers, "application/json"); });
  server.routes.Get("/latin", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(latin, "application/json; charset=iso-8859-1");
  });
  server.start();
  const auto port = static_cast<std::uint16_t>(server.port());
  auto& budget = relay_answer_budget();
  ASSERT_EQ(budget.in_use(), 0u);

  const struct {
    const char* path;
    std::size_t answer;  // its bytes as they arrive
    std::size_t copies;  // what is alive beside them at most
  } cases[] = {
      {"/numbers", numbers.size(), rewritten.size()},
      {"/latin", latin.size(), 2 * latin.size()},
  };
  for (const auto& c : cases) {
    {
      // Room for the answer and a little more: enough once, not for its copies.
      AnswerBudget::Share others(budget);
      // Leaves room for the answer plus half its copies. For numbers that is about 512 KiB plus
      // half the rewrite: enough for the bytes as they arrive, but not once they are rewritten, so
      // the call is refused.
      ASSERT_TRUE(others.hold(budget.capacity() - c.answer - c.copies / 2));
      const auto refused = mihomo_request({"GET", c.path, std::nullopt, port, "s"}, 30s);
      ASSERT_FALSE(refused.has_value()) << c.path;
      EXPECT_EQ(refused.error(), others.refusal_text()) << c.path;
    }
    EXPECT_EQ(budget.in_use(), 0u) << c.path;
    {
      AnswerBudget::Share others(budget);
      // Room for four times the answer and its copies, so the call succeeds.
      ASSERT_TRUE(others.hold(budget.capacity() - 4 * (c.answer + c.copies)));
      const auto answer = mihomo_request({"GET", c.path, std::nullopt, port, "s"}, 30s);
      ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error();
      // The returned share still holds at least the text it carries.
      EXPECT_GE(answer->share.held(), answer->text.size()) << c.path;
    }
    EXPECT_EQ(budget.in_use(), 0u) << c.path;
  }
}

}  // namespace
}  // namespace veyra
