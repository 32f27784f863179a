/*
 * Tests for counting a subscription's nodes, writing that count as JSON, and downloading a
 * subscription and counting it. A local test server records each request's headers, so the tests
 * can check how the download asked as well as what it counted. The download tests cover decoding
 * by byte order mark and charset, following redirects, failing on a non-success status, allowed
 * address schemes, timeouts and a size limit. One test drives the same download through the
 * command dispatcher, including its checks on the url argument.
 */
#include "subscription_metadata.hpp"

#include <gtest/gtest.h>

#include "dispatch_harness.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

TEST(CountNodes, LinesThatNameANodeOrElseShareLinks) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"", 0},
      {"\n\n", 0},
      // Block style, at any depth, with blanks or tabs.
      {"proxies:\n  - name: a\n    type: ss\n  - name: b\n\t- name: c\n", 3},
      {"proxies:\n- name: a\n        - name: deep", 2},
      // Groups and other named entries count too.
      {"proxies:\n  - name: a\n  - name: b\n  - name: c\nproxy-groups:\n  - name: VEYRA\n  - name: auto\n", 5},
      // Flow style is no name line.
      {"proxies:\n  - {name: a, type: ss}\n  - {name: b, type: ss}\n", 0},
      {"-  name: a\n-name: b\nName: c\n  NAME: d\n", 0},
      {"name:x\n- name:\nname:", 3},
      // Unicode blanks before the name count as blanks.
      {"\xE3\x80\x80- name: a\n\xC2\xA0name: b\n\xE2\x80\x8Bname: c", 2},
      // Share links only when no name line exists.
      {"ss://a\nssr://b\nvmess://c\nvless://d\ntrojan://e\nhysteria2://f\nhy2://g\n", 7},
      {"  ss://a  \n\tvless://b\r\n", 2},
      {"SS://a\nhttp://b\ntuic://c\nhysteria://d\nss:/e\n", 0},
      {"name: a\nss://b\nvmess://c\ntrojan://d\n", 1},
      // Base64 is not decoded.
      {"c3M6Ly9ZV1Z6TFRJMU5pMW5ZMjA2Y0dGemN3QDEuMi4zLjQ6ODM4OCNub2Rl\ndm1lc3M6Ly9leUoySWpvZ01uMD0=\n", 0},
      // CR LF line ends are line feeds; lone carriage returns end no line.
      {"proxies:\r\n  - name: a\r\n  - name: b\r\n", 2},
      {"- name: a\r- name: b\r- name: c\r", 1},
      {"ss://a\rss://b\rss://c", 1},
      {"x\r\n\r\nname: a", 1},
  };
  // The text is streamed so that a failing case shows its input.
  for (const auto& [text, count] : cases) EXPECT_EQ(count_nodes(text), count) << text;
}

TEST(SubscriptionMetadata, WrittenAsCompactJson) {
  EXPECT_EQ(write_subscription_metadata({12}), R"({"nodeCount":12})");
  // The largest 32-bit count is written as a plain integer, with no exponent or quotes.
  EXPECT_EQ(write_subscription_metadata({4294967295u}), R"({"nodeCount":4294967295})");
}

// A subscription server that records what the download asked for.
struct SubscriptionServer {
  TestServer server;
  std::mutex mutex;
  // Handlers run on the server's threads, so every push and every read of this list happens under
  // `mutex`.
  std::vector<httplib::Headers> requests;

  SubscriptionServer() {
    // Captures `this`, so the routes must not outlive this object. The server member is destroyed
    // first, which keeps that true.
    const auto record = [this](const httplib::Request& request) {
      std::lock_guard lock(mutex);
      requests.push_back(request.headers);
    };
    server.routes.Get("/block", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      // Two block-style name lines, so the count is 2, and the non-ASCII names must not disturb
      // line matching.
      response.set_content("proxies:\n  - name: 香港 01\n    type: ss\n  - name: 日本 02\n    type: vmess\n", "text/yaml");
    });
    server.routes.Get("/empty", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      // No body at all must count 0, not fail.
      response.status = 200;
    });
    server.routes.Get("/bom", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      // The UTF-8 mark wins over the declared gbk charset and is stripped, so both name lines
      // count.
      response.set_content("\xEF\xBB\xBFname: first\nname: second", "text/plain; charset=gbk");
    });
    server.routes.Get("/utf16", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      const std::string text = "- name: a\n- name: b\n";
      std::string bytes = "\xFF\xFE";
      // Each ASCII byte is followed by a zero byte after the FF FE mark, which is UTF-16
      // little-endian. Without decoding, no "- name:" line would match, so the expected 2 shows
      // the body is decoded before counting.
      for (const char c : text) bytes += std::string{c, '\0'};
      response.set_content(bytes, "text/plain");
    });
    server.routes.Get("/moved", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      // The download must follow this 302 to /links and count its three share links.
      response.set_redirect("/links", 302);
    });
    server.routes.Get("/links", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content("ss://one\ntrojan://two\nhy2://three\n", "text/plain");
    });
    server.routes.Get(R"(/status/(\d+))", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = std::stoi(request.matches[1]);
      // An error body that holds a name line, so any count from it would mean the status was not
      // checked first.
      response.set_content("name: counted by mistake", "text/plain");
    });
    // Started only after every route is registered.
    server.start();
  }
};

TEST(FetchSubscriptionMetadata, DownloadsAsTheCoreWouldAndCounts) {
  SubscriptionServer subscriptions;
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"/block", 2}, {"/empty", 0}, {"/bom", 2}, {"/utf16", 2}, {"/moved", 3},
  };
  for (const auto& [path, count] : cases) {
    const auto metadata = fetch_subscription_metadata(subscriptions.server.url(path), 10s);
    ASSERT_TRUE(metadata.has_value()) << path << ": " << metadata.error();
    EXPECT_EQ(metadata->node_count, count) << path;
  }
  std::lock_guard lock(subscriptions.mutex);
  // Five paths plus the extra request made by following the /moved redirect gives six.
  ASSERT_EQ(subscriptions.requests.size(), 6u);  // the redirect made two
  for (const auto& headers : subscriptions.requests) {
    // Every request, including the redirected one, sends this exact User-Agent, no Accept-Encoding
    // and no Authorization.
    EXPECT_EQ(headers.find("User-Agent")->second, "mihomo");
    EXPECT_EQ(headers.count("Accept-Encoding"), 0u);
    EXPECT_EQ(headers.count("Authorization"), 0u);
  }
}

// Any status outside success fails, including 304. Its message is the fixed prefix followed by
// status_text's wording, so 520 shows the placeholder.
TEST(FetchSubscriptionMetadata, AnErrorStatusFailsWithItsStatusText) {
  SubscriptionServer subscriptions;
  const std::pair<const char*, const char*> cases[] = {
      {"/status/404", "订阅下载失败：404 Not Found"},    {"/status/503", "订阅下载失败：503 Service Unavailable"},
      {"/status/401", "订阅下载失败：401 Unauthorized"}, {"/status/520", "订阅下载失败：520 <unknown status code>"},
      {"/status/304", "订阅下载失败：304 Not Modified"},
  };
  for (const auto& [path, message] : cases) {
    const auto metadata = fetch_subscription_metadata(subscriptions.server.url(path), 10s);
    ASSERT_FALSE(metadata.has_value()) << path;
    EXPECT_EQ(metadata.error(), message);
  }
}

// These are rejected before any status exists, so their error is never the status-failure message.
TEST(FetchSubscriptionMetadata, OnlyHttpAndHttpsAddressesAreFetched) {
  for (const char* url :
       {"file:///etc/passwd", "gopher://127.0.0.1:70/_GET", "ftp://127.0.0.1/list", "scp://127.0.0.1/x", "not an address"}) {
    const auto metadata = fetch_subscription_metadata(url, 10s);
    ASSERT_FALSE(metadata.has_value()) << url;
    EXPECT_FALSE(metadata.error().empty());
    EXPECT_FALSE(metadata.error().starts_with("订阅下载失败")) << metadata.error();
  }
}

// A redirect's target scheme is checked too, and the error names the refused scheme.
TEST(FetchSubscriptionMetadata, ARedirectToALocalFileIsRefused) {
  TestServer server;
  server.routes.Get(
      "/sub", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("file:///etc/hostname", 302); });
  server.start();
  const auto metadata = fetch_subscription_metadata(server.url("/sub"), 10s);
  ASSERT_FALSE(metadata.has_value());
  EXPECT_NE(metadata.error().find("file"), std::string::npos) << metadata.error();
}

TEST(FetchSubscriptionMetadata, AServerThatNeverAnswersFailsAfterTheTimeout) {
  testing::SilentServer silent;
  // A server that accepts but never replies, with a 300 ms limit, so the test stays short.
  const auto metadata = fetch_subscription_metadata("http://127.0.0.1:" + std::to_string(silent.port()) + "/sub", 300ms);
  ASSERT_FALSE(metadata.has_value());
  EXPECT_NE(metadata.error().find("timed out"), std::string::npos) << metadata.error();
}

// The outer optional of a call's answer says whether the command was handled, and the inner result
// holds the JSON or the error.
TEST(FetchSubscriptionMetadataCommand, AnswersTheCountAndRejectsABadUrlArgumentFromTheTask) {
  SubscriptionServer subscriptions;
  testing::DispatchHarness h;
  const auto counted = h.call("fetch_subscription_metadata", Json{{"url", subscriptions.server.url("/block")}});
  ASSERT_TRUE(counted.has_value() && counted->has_value()) << (counted ? counted->error() : "unhandled");
  EXPECT_EQ(**counted, R"({"nodeCount":2})");

  const auto failed = h.call("fetch_subscription_metadata", Json{{"url", subscriptions.server.url("/status/404")}});
  ASSERT_TRUE(failed.has_value() && !failed->has_value());
  EXPECT_EQ(failed->error(), "订阅下载失败：404 Not Found");

  // A missing key, a null and a number each give their own argument error naming the key and the
  // command.
  const std::pair<Json, const char*> bad[] = {
      {Json::object(), "command fetch_subscription_metadata missing required key url"},
      {Json{{"url", nullptr}},
       "invalid args `url` for command `fetch_subscription_metadata`: invalid type: null, expected a string"},
      {Json{{"url", 7}},
       "invalid args `url` for command `fetch_subscription_metadata`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& [args, message] : bad) {
    const auto pending = h.start("fetch_subscription_metadata", args);
    ASSERT_TRUE(pending.handled);
    // Even a bad argument is not answered at the moment of the call. The answer arrives later, so
    // the test waits for it.
    EXPECT_FALSE(pending.answer->has_value());
    h.wait_for({&pending});
    ASSERT_TRUE(pending.answer->has_value() && !(*pending.answer)->has_value());
    EXPECT_EQ((*pending.answer)->error(), message);
  }
}

TEST(FetchSubscriptionMetadata, AnAnswerAboveTheLimitIsRefusedUnread) {
  // The header claims one byte past the limit while only a few bytes follow. The refusal must come
  // from Content-Length alone, before the body is read.
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(SUBSCRIPTION_ANSWER_LIMIT + 1) +
                             "\r\n\r\nname: a\n");
  const auto refused = fetch_subscription_metadata("http://127.0.0.1:" + std::to_string(raw.port()) + "/sub", 20s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the answer is larger than 64 MiB and was not read");
}

}  // namespace
}  // namespace veyra
