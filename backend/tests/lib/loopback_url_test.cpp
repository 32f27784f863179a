/*
 * Checks how a path handed to the controller becomes the request target sent to 127.0.0.1. One
 * table of cases drives two checks: a pure comparison of read_loopback_url over
 * normalize_controller_path, and a live round trip through mihomo_request to a local raw server.
 * The round trip sends the requests one after another and compares the recorded heads with the
 * table by index, so the heads must come back in table order.
 */
#include "loopback_url.hpp"

#include <gtest/gtest.h>

#include "controller_relay.hpp"
#include "test_server.hpp"

namespace veyra {
namespace {

using namespace std::chrono_literals;

// One row of the table; name only labels failures, and path goes in unchanged in both tests below.
struct TargetCase {
  std::string_view name;
  std::string path;    // as the page passes it
  std::string target;  // what the request line must carry
};

// Each path read as a browser reads "http://127.0.0.1:<port>" + path.
const TargetCase TARGET_CASES[] = {
    {"blank", "/a b", "/a%20b"},
    {"double quote", "/a\"b", "/a%22b"},
    {"less than", "/a<b", "/a%3Cb"},
    {"greater than", "/a>b", "/a%3Eb"},
    {"backtick", "/a`b", "/a%60b"},
    {"braces", "/a{b}", "/a%7Bb%7D"},
    {"caret", "/a^b", "/a%5Eb"},
    {"characters left alone in a path", "/a!$&'()*+,;=:@[]|~-._b", "/a!$&'()*+,;=:@[]|~-._b"},
    {"fragment never sent", "/proxies#part", "/proxies"},
    {"fragment after a query", "/p?x=1#y z", "/p?x=1"},
    {"query", "/group/VEYRA/delay?url=http://h/g&timeout=5000", "/group/VEYRA/delay?url=http://h/g&timeout=5000"},
    {"second question mark kept in the query", "/p?a?b", "/p?a?b"},
    {"empty query kept", "/p?", "/p?"},
    {"blank and quote in the query", "/p?a b'c", "/p?a%20b%27c"},
    {"query keeps braces and backtick", "/p?{`}^", "/p?{`}^"},
    {"query escapes the rest", "/p?\"<>", "/p?%22%3C%3E"},
    {"escape kept as written", "/a%2fb%C3%A9", "/a%2fb%C3%A9"},
    {"lone percent kept", "/100%", "/100%"},
    {"percent before non-hex kept", "/a%zz?b%", "/a%zz?b%"},
    {"non-ASCII path", "/节点", "/%E8%8A%82%E7%82%B9"},
    {"non-ASCII query", "/p?name=节点", "/p?name=%E8%8A%82%E7%82%B9"},
    {"invalid UTF-8 reads as U+FFFD", "/a\xFF", "/a%EF%BF%BD"},
    {"backslash separates segments", "/a\\b", "/a/b"},
    {"backslash kept in the query", "/a?b\\c", "/a?b\\c"},
    {"tab removed", "/a\tb", "/ab"},
    {"line feed and carriage return removed", "/a\r\nb?c\nd", "/ab?cd"},
    {"trailing blanks dropped", "/a b  ", "/a%20b"},
    {"other control characters escaped", std::string("/a\x01\x7F", 4), "/a%01%7F"},
    {"dot segments resolved", "/a/./b/../c", "/a/c"},
    {"escaped dot segments resolved", "/a/%2e/b/%2E%2e/c", "/a/c"},
    {"dot segment before a query", "/a/b/..?q", "/a/?q"},
    {"climbing above the root stays at the root", "/../../x", "/x"},
    {"trailing dot segment keeps the slash", "/a/.", "/a/"},
    {"double slash kept", "//x", "//x"},
    {"empty path", "", "/"},
    {"no leading slash", "version", "/version"},
    {"at sign cannot name a host", "@evil.example/x", "/@evil.example/x"},
    {"colon cannot name a port", ":1/x", "/:1/x"},
    {"two backslashes cannot name a host", "\\\\evil.example\\x", "///evil.example/x"},
    {"double slash after a blank cannot name a host", "\t//evil.example", "///evil.example"},
};

// The port plays no part in the target, so any fixed port serves here. The third test sends the
// raw path and expects these same targets, so the request path must yield what this pair of calls
// yields.
TEST(LoopbackUrl, PathsAreReadAsBrowsersReadThem) {
  for (const auto& test : TARGET_CASES)
    EXPECT_EQ(read_loopback_url(9090, normalize_controller_path(test.path)).target, test.target) << test.name;
}

TEST(LoopbackUrl, TheTextAlwaysNamesTheLoopbackAddressAndThePort) {
  EXPECT_EQ(read_loopback_url(9090, "/version").text(), "http://127.0.0.1:9090/version");
  EXPECT_EQ(read_loopback_url(1, "/a b#c").text(), "http://127.0.0.1:1/a%20b");
  EXPECT_EQ(controller_url(65535, ""), "http://127.0.0.1:65535/");
}

// The request line a local server receives, for every path of the table: the
// reading above is what goes onto the wire, to the loopback port asked for.
TEST(LoopbackUrl, TheControllerReceivesTheTargetOnItsRequestLine) {
  // The fixed reply is a complete two-byte body with Connection: close, so each request of the
  // loop below ends with its answer.
  testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  const auto port = static_cast<std::uint16_t>(raw.port());
  for (const auto& test : TARGET_CASES) {
    // The path goes in as the page passes it, not normalized. The ten-second limit keeps a stalled
    // exchange from hanging the loop, and on failure the message is shown with the row name.
    const auto answer = mihomo_request({"GET", test.path, std::nullopt, port, "s"}, 10s);
    EXPECT_TRUE(answer.has_value()) << test.name << ": " << (answer ? "" : answer.error());
  }
  const auto heads = raw.heads();
  // One head per request; checking the count first keeps the index pairing below from reading past
  // either list.
  ASSERT_EQ(heads.size(), std::size(TARGET_CASES));
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const auto& test = TARGET_CASES[i];
    // Only the request line is compared: everything before the first CRLF.
    EXPECT_EQ(heads[i].substr(0, heads[i].find("\r\n")), "GET " + test.target + " HTTP/1.1") << test.name;
    // The Host header must carry the loopback address and the port actually bound, not the 9090
    // used in the first test.
    EXPECT_NE(heads[i].find("\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"), std::string::npos) << test.name;
  }
}

}  // namespace
}  // namespace veyra
