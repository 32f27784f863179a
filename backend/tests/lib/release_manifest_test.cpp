/*
 * Tests read_release_manifest, which reads a manifest as an object or as an array in field order.
 * Only version is required; notes, pub_date and the platforms map may be absent. Each platform
 * entry is its own record with an optional url, read from an object or a one-element array.
 * Refusals are compared only by their start. A separate test covers the nesting limit on values
 * under unknown keys.
 */
#include "release_manifest.hpp"

#include <gtest/gtest.h>

#include "json_values.hpp"

namespace veyra {
namespace {

TEST(ReleaseManifest, ReadsBothShapesWithOnlyTheVersionRequired) {
  const auto full = read_release_manifest(R"({
    "version": "0.2.0", "notes": "修复", "pub_date": "2026-01-02T03:04:05Z",
    "platforms": {"linux-x86_64": {"url": "https://x/a.tar.gz", "signature": "sig"}, "windows-x86_64": ["https://x/b.exe"]},
    "extra": {"nested": [1, 2]}
  })");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->version, "0.2.0");
  EXPECT_EQ(full->notes, "修复");
  EXPECT_EQ(full->pub_date, "2026-01-02T03:04:05Z");
  ASSERT_EQ(full->platforms.size(), 2u);
  EXPECT_EQ(full->platforms.at("linux-x86_64").url, "https://x/a.tar.gz");
  EXPECT_EQ(full->platforms.at("windows-x86_64").url, "https://x/b.exe");

  const auto bare = read_release_manifest(R"({"version":"1"})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(bare->notes, std::nullopt);
  EXPECT_EQ(bare->pub_date, std::nullopt);
  EXPECT_TRUE(bare->platforms.empty());

  // Three elements are enough: the platforms slot may be left off, which leaves an empty map.
  const auto three = read_release_manifest(R"(["1.0", null, null])");
  ASSERT_TRUE(three.has_value()) << three.error();
  EXPECT_EQ(three->version, "1.0");
  EXPECT_TRUE(three->platforms.empty());

  // An empty platform object and an array holding only null both leave url empty.
  const auto four = read_release_manifest(R"(["1.0", "n", "d", {"k": {}, "j": [null]}])");
  ASSERT_TRUE(four.has_value()) << four.error();
  EXPECT_EQ(four->platforms.at("k").url, std::nullopt);
  EXPECT_EQ(four->platforms.at("j").url, std::nullopt);

  // Keys inside platforms are map entries, not fields, so a repeated one is accepted and the last
  // value wins.
  const auto repeated_platform = read_release_manifest(R"({"version":"1","platforms":{"k":{"url":"a"},"k":{"url":"b"}}})");
  ASSERT_TRUE(repeated_platform.has_value()) << repeated_platform.error();
  EXPECT_EQ(repeated_platform->platforms.at("k").url, "b");

  // Repeated keys that are no field of either record are skipped like any other.
  const auto repeated_unknown = read_release_manifest(R"({"x":1,"version":"1","x":2,"platforms":{"k":{"s":1,"s":2}}})");
  EXPECT_TRUE(repeated_unknown.has_value()) << repeated_unknown.error();
  // Field names inside other values are no fields of the records.
  const auto nested =
      read_release_manifest(R"({"extra":{"version":1,"version":2},"version":"1","platforms":{"k":{"x":{"url":1,"url":2}}}})");
  EXPECT_TRUE(nested.has_value()) << nested.error();
}

// In array shape the slots are version, notes, pub_date and platforms. A map in the third slot is
// refused as neither string nor null; two elements are too few and five too many. Errors in the
// outer text come from the JSON parser with its own wording, and a byte order mark is refused at
// column 1.
TEST(ReleaseManifest, RefusesWhatIsNoManifest) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"notes":"n"})", "missing field `version`"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":1.2})", "invalid type: floating point `1.2`, expected a string"},
      {R"({"version":"1","notes":5})", "invalid type: integer `5`, expected a string or null"},
      {R"({"version":"1","platforms":null})", "invalid type: null, expected a map"},
      {R"({"version":"1","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1","platforms":{"k":"u"}})", "invalid type: string \"u\", expected struct ReleasePlatform"},
      {R"({"version":"1","platforms":{"k":{"url":1}}})", "invalid type: integer `1`, expected a string or null"},
      {R"({"version":"1","platforms":{"k":[]}})", "invalid length 0, expected struct ReleasePlatform with 1 element"},
      {R"({"version":"1","version":"2"})", "duplicate field `version`"},
      {R"({"version":"1","notes":null,"notes":null})", "duplicate field `notes`"},
      {R"({"version":"1","platforms":{"k":{"url":"a","url":"b"}}})", "duplicate field `url`"},
      {R"(["1", null, {"version":"2","version":"3"}])", "invalid type: map, expected a string or null"},
      {R"(["1", null, null, {"k":{"url":"a","url":"b"}}])", "duplicate field `url`"},
      {R"(["1", null, null, {"k":["a"]}, {"version":1}])", "invalid length 5"},
      {R"({"platforms":{},"version":"1","platforms":{}})", "duplicate field `platforms`"},
      {R"(["1", null])", "invalid length 2, expected struct ReleaseManifest with 4 elements"},
      {R"(["1", null, null, {}, 5])", "invalid length 5, expected struct ReleaseManifest with at most 4 elements"},
      {R"("1.0")", "invalid type: string \"1.0\", expected struct ReleaseManifest"},
      {"\xEF\xBB\xBF{\"version\":\"1\"}", "syntax error at line 1, column 1"},
      {R"({"version":"1"} {"version":"2"})", "[json.exception.parse_error.101] parse error at line 1, column 17"},
      {"", "[json.exception.parse_error.101] parse error at line 1, column 1"},
  };
  // Only the start of each message is compared, so a case such as "invalid length 5" passes
  // whatever text follows.
  for (const auto& [text, message] : cases) {
    const auto manifest = read_release_manifest(text);
    ASSERT_FALSE(manifest.has_value()) << text;
    EXPECT_TRUE(manifest.error().starts_with(message)) << text << " gave " << manifest.error();
  }
}

// An unknown key may hold anything, but not nesting past the limit that
// every outside JSON value keeps; the duplicate watch still sees the rest.
TEST(ReleaseManifest, AValueNestedPastTheLimitIsRefused) {
  // n opening brackets, then n closing ones: an array nested n deep.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The manifest's own object is the first level.
  const auto at_limit = read_release_manifest(R"({"version":"1","extra":)" + nested(MAX_JSON_DEPTH - 1) + "}");
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->version, "1");
  // One level past the limit and a hundred thousand levels are refused alike, with the same
  // message.
  for (const std::size_t depth : {MAX_JSON_DEPTH, std::size_t{100'000}}) {
    const auto refused = read_release_manifest(R"({"version":"1","extra":)" + nested(depth) + "}");
    ASSERT_FALSE(refused.has_value()) << depth;
    EXPECT_EQ(refused.error(), "the JSON value is nested deeper than 512 levels");
  }
}

// url read from a parsed value: an empty string stays an empty string and is not treated as
// absent. Keys must match in case, so URL leaves url empty.
TEST(ReleaseManifest, APlatformRecordReadAlone) {
  EXPECT_EQ(read_release_platform(Json::parse(R"({"url":""})"))->url, "");
  EXPECT_EQ(read_release_platform(Json::parse(R"(["u"])"))->url, "u");
  EXPECT_EQ(read_release_platform(Json::parse(R"({"URL":"u"})"))->url, std::nullopt);
  EXPECT_EQ(read_release_platform(Json::parse(R"(["a","b"])")).error(),
            "invalid length 2, expected struct ReleasePlatform with 1 element");
  EXPECT_EQ(read_release_platform(Json(nullptr)).error(), "invalid type: null, expected struct ReleasePlatform");
}

}  // namespace
}  // namespace veyra
