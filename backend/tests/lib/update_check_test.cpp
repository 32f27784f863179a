/*
 * Tests the update check. update_manifest_url builds the manifest address from the build-time host
 * and release target, plus a millisecond timestamp. check_update fetches the manifest with the
 * scheme, host, timeout, clock and target taken from UpdateCheckOptions. It parses the manifest
 * and compares versions, then returns an UpdateInfo or an error string. write_update_info turns
 * that info into JSON with six keys. Local servers stand in for the download server:
 * ManifestServer returns canned answers, while RawHttpServer sends one fixed response and records
 * the request heads. Silent, refusing and untrusted-TLS servers drive the failure paths, and the
 * command tests go through the dispatcher.
 */
#include "update_check.hpp"

#include <gtest/gtest.h>

#include "dispatch_harness.hpp"
#include "temp_folder.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;
using Clock = std::chrono::system_clock;

// The path check_update asks for under the build's release target. The tests expect a `?t=` query
// after it.
const std::string MANIFEST_PATH = "/releases/latest-" + std::string(RELEASE_TARGET) + ".json";

// Defaults to a 200 JSON answer. An empty body means no content is set at all, which the 304 case
// relies on.
struct Canned {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// The download server: answers the manifest path with what the test sets.
class ManifestServer {
 public:
  ManifestServer() {
    server_.routes.Get(MANIFEST_PATH, [this](const httplib::Request&, httplib::Response& response) {
      // The handler runs on the server's thread, while answer() runs on the test's. The mutex
      // keeps the canned answer from changing halfway through a response.
      std::lock_guard lock(mutex_);
      response.status = canned_.status;
      if (!canned_.body.empty()) response.set_content(canned_.body, canned_.content_type);
    });
    server_.routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(MANIFEST_PATH + "?t=again", 302);
    });
    server_.start();
  }
  // Replaces the answer for every later request. The table-driven tests reuse one server this way.
  void answer(Canned canned) {
    std::lock_guard lock(mutex_);
    canned_ = std::move(canned);
  }
  httplib::Server& routes() { return server_.routes; }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  UpdateCheckOptions options() const {
    UpdateCheckOptions options;
    options.scheme = "http";
    // The tests always keep the string given to `host` alive in a named variable while the options
    // are in use. Here the member `host_` plays that part, which is why it is mutable in a const
    // method.
    host_ = host();
    options.host = host_;
    options.timeout = 10s;
    return options;
  }

 private:
  TestServer server_;
  std::mutex mutex_;
  Canned canned_;
  mutable std::string host_;
};

TEST(UpdateManifestUrl, BuildTimeHostTargetAndMillisecondsSinceTheEpoch) {
  // 1'700'000'000'123'999'999 ns gives t=1700000000123, so the sub-millisecond part is cut off,
  // not rounded. The epoch itself gives t=0.
  const auto at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(1'700'000'000'123'999'999ns));
  EXPECT_EQ(*update_manifest_url(at), "https://" + std::string(UPDATE_SERVER_HOST) + "/releases/latest-" +
                                          std::string(RELEASE_TARGET) + ".json?t=1700000000123");
  EXPECT_EQ(*update_manifest_url(Clock::time_point{}),
            "https://" + std::string(UPDATE_SERVER_HOST) + "/releases/latest-" + std::string(RELEASE_TARGET) + ".json?t=0");
  // One millisecond before the epoch yields an error instead of an address.
  const auto before = update_manifest_url(Clock::time_point{} - 1ms);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error(), "the system clock stands before 1970-01-01 00:00:00 UTC");
#if defined(__linux__) && defined(__x86_64__)
  // A Linux user is never offered the Windows download.
  EXPECT_EQ(RELEASE_TARGET, "linux-x86_64");
#endif
  // The build's default scheme is https; the local servers below override it with http.
  EXPECT_EQ(UPDATE_SERVER_SCHEME, "https");
}

TEST(WriteUpdateInfo, AllSixKeysInOrderWithNulls) {
  // All six keys appear in a fixed order. Absent values become null, while an empty string stays
  // "".
  EXPECT_EQ(write_update_info({false, "0.1.5", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
            R"({"available":false,"currentVersion":"0.1.5","version":null,"date":null,"body":null,"downloadUrl":null})");
  EXPECT_EQ(
      write_update_info({true, "0.1.5", "0.2.0", "2026-01-02", "说明\n", ""}),
      R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","date":"2026-01-02","body":"说明\n","downloadUrl":""})");
}

TEST(CheckUpdate, SendsOneGetWithTheNoCacheHeadersInOrder) {
  // The fixed answer has a 19-byte body, so the check succeeds. The recorded head is then
  // examined.
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 19\r\nConnection: close\r\n\r\n{\"version\":\"0.1.5\"}");
  UpdateCheckOptions options;
  options.scheme = "http";
  const std::string host = "127.0.0.1:" + std::to_string(raw.port());
  options.host = host;
  options.clock = [] { return Clock::time_point(std::chrono::duration_cast<Clock::duration>(1'700'000'000'123ms)); };
  const auto info = check_update("0.1.5", options);
  ASSERT_TRUE(info.has_value()) << info.error();
  const auto heads = raw.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET " + MANIFEST_PATH + "?t=1700000000123 HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find("\r\nCache-Control: no-cache\r\nPragma: no-cache"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("Accept-Encoding"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("User-Agent"), std::string::npos) << heads[0];
}

TEST(CheckUpdate, ManifestShapes) {
  struct Case {
    const char* current;
    std::string manifest;
    const char* answer;  // the answer, or the start of the failure
  };
  const std::string target = std::string(RELEASE_TARGET);
  // "v1.2" equals "1.2.0", so there is no update; the date, notes and URL are still filled in. A
  // newer version keeps its prefix as sent, with surrounding white space trimmed. A blank version
  // gives the missing-version error. Only the exact target key supplies a download URL. An array
  // of exactly three items is read in order. Trailing text is rejected.
  const Case cases[] = {
      {"1.2.0", R"({"version":"v1.2","notes":"n","pub_date":"d","platforms":{")" + target + R"(":{"url":"u"}}})",
       R"({"available":false,"currentVersion":"1.2.0","version":null,"date":"d","body":"n","downloadUrl":"u"})"},
      {"0.1.5", "{\"version\":\" 0.2.0\\n\"}",
       R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"({"version":"v0.2.0"})",
       R"({"available":true,"currentVersion":"0.1.5","version":"v0.2.0","date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"({"version":"V9.9.9"})",
       R"({"available":true,"currentVersion":"0.1.5","version":"V9.9.9","date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"({"version":"0.1.5"})",
       R"({"available":false,"currentVersion":"0.1.5","version":null,"date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"({"version":"","notes":"n","pub_date":"d","platforms":{}})", "更新信息缺少版本号。"},
      {"0.1.5", "{\"version\":\" \\n \\u3000\",\"notes\":\"n\"}", "更新信息缺少版本号。"},
      {"0.1.5", R"({"version":null})", "更新信息格式不正确：invalid type: null"},
      {"0.1.5", R"({"version":1.2})", "更新信息格式不正确：invalid type: floating point"},
      {"0.1.5", R"({"notes":"n"})", "更新信息格式不正确：missing field `version`"},
      {"0.1.5", R"({"version":"1","version":"2"})", "更新信息格式不正确：duplicate field `version`"},
      {"0.1.5", R"({"version":"0.2","platforms":{}})",
       R"({"available":true,"currentVersion":"0.1.5","version":"0.2","date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"({"version":"0.2","platforms":{"windows-x86_64":{"url":"w"},"Linux-X86_64":{"url":"l"}}})",
       R"({"available":true,"currentVersion":"0.1.5","version":"0.2","date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"({"version":"0.2","platforms":{")" + target + R"(":{"url":null}}})",
       R"({"available":true,"currentVersion":"0.1.5","version":"0.2","date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"({"version":"0.2","platforms":{")" + target + R"(":{"signature":"s"}}})",
       R"({"available":true,"currentVersion":"0.1.5","version":"0.2","date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"({"version":"0.2","platforms":{")" + target + R"(":{"url":"","signature":"s"}},"sig":1})",
       R"({"available":true,"currentVersion":"0.1.5","version":"0.2","date":null,"body":null,"downloadUrl":""})"},
      {"0.1.5", R"({"version":"0.2","platforms":null})", "更新信息格式不正确：invalid type: null, expected a map"},
      {"0.1.5", R"(["0.2.0", null, null])",
       R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","date":null,"body":null,"downloadUrl":null})"},
      {"0.1.5", R"(["0.2.0", null])", "更新信息格式不正确：invalid length 2"},
      {"0.1.5", R"({"version":"0.2.0"} {"version":"0.3.0"})", "更新信息格式不正确：[json.exception.parse_error.101]"},
      {"0.1.5", R"({"version":"0.2.0"} x)", "更新信息格式不正确："},
      {"0.1.5", "not json", "更新信息格式不正确："},
  };
  ManifestServer server;
  for (const auto& c : cases) {
    server.answer({200, c.manifest});
    const auto info = check_update(c.current, server.options());
    const std::string got = info ? write_update_info(*info) : info.error();
    // Only the start of the text is compared, so a failure case fixes just its prefix. An answer
    // starting with "{" must also be a success.
    EXPECT_TRUE(got.starts_with(c.answer)) << c.manifest << "\n gave " << got;
    EXPECT_EQ(info.has_value(), std::string_view(c.answer).starts_with("{")) << c.manifest;
  }
}

TEST(CheckUpdate, TheBodyIsUtf8WhateverTheContentTypeSays) {
  ManifestServer server;
  // The Chinese notes arrive intact although the header names another charset, so the body is read
  // as UTF-8.
  server.answer({200, R"({"version":"0.2.0","notes":"修复问题"})", "application/json; charset=gbk"});
  const auto info = check_update("0.1.5", server.options());
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->body, "修复问题");
}

TEST(CheckUpdate, Statuses) {
  const std::string manifest = R"({"version":"0.2.0"})";
  struct Case {
    Canned canned;
    std::string start;  // the failure's start, or "{" for an answer
    std::string contains;
  };
  // Statuses 400 through 599 fail with the check-failure prefix and name the status. 399, 600 and
  // 203 are read as manifests. A 304 with no body reaches the parser and fails there.
  const Case cases[] = {
      {{404, "not here", "text/plain"}, "更新检查失败：", "404"},
      {{503, manifest}, "更新检查失败：", "503"},
      {{400, manifest}, "更新检查失败：", "400"},
      {{599, manifest}, "更新检查失败：", "599"},
      {{600, manifest}, "{\"available\":true", ""},
      {{399, manifest}, "{\"available\":true", ""},
      {{304, ""}, "更新信息格式不正确：", "parse error"},
      // A 3xx without a Location is no status failure: its body is the manifest.
      {{300, manifest}, "{\"available\":true", ""},
      {{203, manifest}, "{\"available\":true", ""},
  };
  ManifestServer server;
  for (const auto& c : cases) {
    server.answer(c.canned);
    const auto info = check_update("0.1.5", server.options());
    const std::string got = info ? write_update_info(*info) : info.error();
    EXPECT_TRUE(got.starts_with(c.start)) << c.canned.status << " gave " << got;
    EXPECT_NE(got.find(c.contains), std::string::npos) << c.canned.status << " gave " << got;
  }
}

TEST(CheckUpdate, ARedirectIsFollowed) {
  ManifestServer server;
  server.answer({200, R"({"version":"0.3.0"})"});
  auto options = server.options();
  // The check always asks for the manifest path; here that path redirects.
  server.routes().Get("/releases/latest-elsewhere.json",
                      [](const httplib::Request&, httplib::Response& response) { response.set_redirect(MANIFEST_PATH, 301); });
  options.release_target = "elsewhere";
  const auto info = check_update("0.1.5", options);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->version, "0.3.0");
}

TEST(CheckUpdate, NoAnswerAndASlowBodyFailWhenTheTimeoutRunsOut) {
  testing::SilentServer silent;
  UpdateCheckOptions options;
  options.scheme = "http";
  const std::string silent_host = "127.0.0.1:" + std::to_string(silent.port());
  options.host = silent_host;
  // The silent server never answers, so the check fails with the check-failure prefix once 300 ms
  // pass. A refused connection fails with the same prefix.
  options.timeout = 300ms;
  const auto no_head = check_update("0.1.5", options);
  ASSERT_FALSE(no_head.has_value());
  EXPECT_TRUE(no_head.error().starts_with("更新检查失败：")) << no_head.error();

  const testing::RefusingPort refusing;
  const std::string closed_host = "127.0.0.1:" + std::to_string(refusing.port());
  options.host = closed_host;
  const auto refused = check_update("0.1.5", options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("更新检查失败：")) << refused.error();

  ManifestServer server;
  std::atomic<bool> stop = false;
  // Sends the 19-byte manifest one byte every 60 ms, about 1140 ms in all. The 300 ms timeout cuts
  // the body short, so the check ends with a format error rather than a check failure.
  server.routes().Get("/releases/latest-slow.json", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
      const std::string manifest = R"({"version":"0.2.0"})";
      for (const char c : manifest) {
        if (stop || !sink.write(&c, 1)) return false;
        std::this_thread::sleep_for(60ms);
      }
      sink.done();
      return true;
    });
  });
  auto slow = server.options();
  slow.release_target = "slow";
  slow.timeout = 300ms;
  const auto slow_body = check_update("0.1.5", slow);
  // Stops the provider after the check has returned, so the server thread does not keep writing to
  // a closed connection.
  stop = true;
  ASSERT_FALSE(slow_body.has_value());
  EXPECT_TRUE(slow_body.error().starts_with("更新信息格式不正确：")) << slow_body.error();
}

TEST(CheckUpdate, AClockBeforeTheEpochEndsTheCheckBeforeAnyRequest) {
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  UpdateCheckOptions options;
  options.scheme = "http";
  const std::string host = "127.0.0.1:" + std::to_string(raw.port());
  options.host = host;
  // A clock one second before the epoch fails the check before any connection. The raw server
  // records no head.
  options.clock = [] { return Clock::time_point{} - 1s; };
  const auto info = check_update("0.1.5", options);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), "the system clock stands before 1970-01-01 00:00:00 UTC");
  EXPECT_TRUE(raw.heads().empty());
}

// The command asks the build's download server over https. A proxy on
// 127.0.0.1 named in the environment stands in for the network and refuses the
// tunnel, so nothing leaves this machine.
TEST(CheckUpdateCommand, RunsAsATaskAgainstTheBuildsServerThroughTheUsersProxy) {
  // Both spellings of the https proxy variable point at a local server that answers 403. An empty
  // no_proxy excludes nothing, so the command's https request must go through that proxy.
  testing::RawHttpServer proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const testing::ScopedEnv https_proxy("https_proxy", proxy_url.c_str());
  const testing::ScopedEnv upper_https_proxy("HTTPS_PROXY", proxy_url.c_str());
  const testing::ScopedEnv no_proxy("no_proxy", "");
  testing::DispatchHarness h;
  // The command is handled at once but has no answer yet, because the check runs as a task. The
  // refused tunnel gives the check-failure prefix, and the single recorded head is a CONNECT to
  // the build's host on port 443.
  const auto pending = h.start("check_update", Json{{"ignored", true}});
  ASSERT_TRUE(pending.handled);
  EXPECT_FALSE(pending.answer->has_value());
  h.wait_for({&pending});
  ASSERT_TRUE(pending.answer->has_value());
  ASSERT_FALSE((*pending.answer)->has_value()) << (*pending.answer)->value();
  EXPECT_TRUE((*pending.answer)->error().starts_with("更新检查失败：")) << (*pending.answer)->error();
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("CONNECT " + std::string(UPDATE_SERVER_HOST) + ":443 ")) << heads[0];
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

TEST(CheckUpdate, AnUntrustedCertificateOrABrokenBodyFails) {
  testing::UntrustedTlsServer tls;
  UpdateCheckOptions options;
  const std::string host = "127.0.0.1:" + std::to_string(tls.port());
  options.host = host;
  // With the default https scheme, the self-signed server's certificate is rejected. The error
  // names the certificate, and no request reaches the server.
  const auto untrusted = check_update("0.1.5", options);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("更新检查失败：")) << untrusted.error();
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  EXPECT_EQ(tls.requests(), 0);

  // Content-Length promises 100 bytes, but only 19 arrive before the close. The short body ends in
  // a format error.
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"version\":\"0.2.0\"}");
  options.scheme = "http";
  const std::string raw_host = "127.0.0.1:" + std::to_string(raw.port());
  options.host = raw_host;
  const auto broken = check_update("0.1.5", options);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("更新信息格式不正确：")) << broken.error();
}

TEST(CheckUpdate, AnAnswerAboveTheManifestLimitIsRefusedUnread) {
  // The declared length is one byte over UPDATE_MANIFEST_LIMIT. The answer is refused from its
  // header alone, with the exact limit message.
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(UPDATE_MANIFEST_LIMIT + 1) +
                             "\r\n\r\n{\"version\":\"0.2.0\"}");
  UpdateCheckOptions options;
  options.scheme = "http";
  const std::string host = "127.0.0.1:" + std::to_string(raw.port());
  options.host = host;
  const auto refused = check_update("0.1.5", options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "更新信息格式不正确：the answer is larger than 1 MiB and was not read");
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// The command asks whichever download server the shell names (the test build
// names a local one for the window tests).
TEST(CheckUpdateCommand, AsksTheServerTheShellNames) {
  ManifestServer server;
  server.answer({200, R"({"version":"0.2.0","notes":"新","platforms":{")" + std::string(RELEASE_TARGET) +
                          R"(":{"url":"https://example.com/veyra-0.2.0"}}})"});
  testing::DispatchHarness h;
  // Points the command at the local manifest server over http. The answer is the JSON written for
  // the resulting UpdateInfo, download URL included.
  h.shell.server = {"http", server.host()};
  const auto answer = h.call("check_update");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << answer->error();
  EXPECT_EQ(
      **answer,
      R"({"available":true,"currentVersion":"0.1.5","version":"0.2.0","date":null,"body":"新","downloadUrl":"https://example.com/veyra-0.2.0"})");
}

}  // namespace
}  // namespace veyra
