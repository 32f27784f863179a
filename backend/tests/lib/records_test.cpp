/*
 * Tests the readers and writers of the stored records: subscription, application settings and the
 * whole persisted state. Text readers accept each record as an object keyed by field name or as an
 * array in field order. They refuse bad input with a message ending in the line and column where
 * reading stopped. The same readers over an already parsed Json value give the same messages
 * without a position. The writers produce a pretty and a compact form, and the writer tests read
 * the written text back to check the round trip.
 */
#include "records.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace veyra {
namespace {

// One subscription and one settings record in the array shape, short enough
// to count columns by eye.
//                            1111111111222222222233333333
//                   1234567890123456789012345678901234567
constexpr char SUB[] = R"(["i","n","u","r",true,"idle",3,"",""])";
// Settings in array shape, in field order: systemProxyEnabled, mode, mixedPort, controllerPort,
// activeSubscriptionId, selectedNodeName, controllerSecret, as the object form below names them.
constexpr char SET[] = R"([false,"global",7890,9090,"","","s"])";
// The same settings as SET in object shape; both must read to sample_settings().
constexpr char SETTINGS_OBJECT[] = R"({"systemProxyEnabled":false,"mode":"global","mixedPort":7890,"controllerPort":9090,)"
                                   R"("activeSubscriptionId":"","selectedNodeName":"","controllerSecret":"s"})";

// The records that SUB and SET spell out, used as the expected values of the reads.
Subscription sample_subscription() { return Subscription{"i", "n", "u", "r", true, "idle", 3, "", ""}; }
AppSettings sample_settings() { return AppSettings{false, "global", 7890, 9090, "", "", "s"}; }

// A refused input with its expected message.
struct TextCase {
  const char* text;
  const char* message;  // the whole message, position included
};

// ASSERT returns from this helper only, so the caller's loop goes on to the next case.
void expect_refused(const Result<Subscription>& r, const TextCase& c) {
  ASSERT_FALSE(r.has_value()) << c.text;
  EXPECT_EQ(r.error(), c.message) << c.text;
}

// Positions point at the last character read. With 29 characters before nodeCount, 3.0 spans
// columns 30 to 32 and is reported at 32, -3 at 31, and the ten digits of 4294967296 end at 39. A
// whole number written with a fraction or an exponent is still a float and is refused, with 3e0
// shown as 3.0.
TEST(ReadSubscription, TextShapesTypesAndLengths) {
  EXPECT_EQ(read_subscription(SUB), sample_subscription());
  EXPECT_EQ(read_subscription(R"( { "id":"i","name":"n","url":"u","remark":"r","enabled":true,"status":"idle",)"
                              R"("nodeCount":3,"lastUpdatedAt":"","lastError":"" } )"),
            sample_subscription());
  // 4294967295 is the largest u32 and reads; one more is refused below.
  EXPECT_EQ(read_subscription(R"(["i","n","u","r",true,"idle",4294967295,"",""])")->node_count, 4294967295u);

  // A short array is refused at its closing bracket, column 34. In the ten-element array, column
  // 38 is the extra 0 after the ninth element; in the trailing comma case it is the ] after the
  // comma. A repeated id is caught at the closing quote of the second key, column 14, and a
  // missing name at the closing brace, column 10.
  const TextCase cases[] = {
      {R"(["i","n","u","r",true,"idle",3,""])",
       "invalid length 8, expected struct Subscription with 9 elements at line 1 column 34"},
      {R"([])", "invalid length 0, expected struct Subscription with 9 elements at line 1 column 2"},
      {R"(["i","n","u","r",true,"idle",3,"","",0])", "trailing characters at line 1 column 38"},
      {R"(["i","n","u","r",true,"idle",3,"","",])", "trailing comma at line 1 column 38"},
      {R"(["i","n","u","r",true,"idle",3.0,"",""])", "invalid type: floating point `3.0`, expected u32 at line 1 column 32"},
      {R"(["i","n","u","r",true,"idle",3e0,"",""])", "invalid type: floating point `3.0`, expected u32 at line 1 column 32"},
      {R"(["i","n","u","r",true,"idle",4294967296,"",""])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
      {R"(["i","n","u","r",true,"idle",-3,"",""])", "invalid value: integer `-3`, expected u32 at line 1 column 31"},
      {R"(["i","n","u",null,true,"idle",3,"",""])", "invalid type: null, expected a string at line 1 column 17"},
      {R"(["i","n","u","r","yes","idle",3,"",""])", "invalid type: string \"yes\", expected a boolean at line 1 column 22"},
      {R"(["i","n","u","r",1,"idle",3,"",""])", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"(["i","n","u","r",true,["idle"],3,"",""])", "invalid type: sequence, expected a string at line 1 column 23"},
      {R"("i")", "invalid type: string \"i\", expected struct Subscription at line 1 column 3"},
      {R"({"id":"i"})", "missing field `name` at line 1 column 10"},
      {R"({"id":"i","id":"j"})", "duplicate field `id` at line 1 column 14"},
  };
  for (const auto& c : cases) expect_refused(read_subscription(c.text), c);
}

// Ports are u16: 0 and 65535 both read, while 65536 and -1 are refused at their last digit. A
// number with a fraction or exponent, a string or a map is refused by type. A map is reported
// where it opens, column 17; the others are reported where they end.
TEST(ReadAppSettings, PortsKeysAndDuplicates) {
  EXPECT_EQ(read_app_settings(SET), sample_settings());
  EXPECT_EQ(read_app_settings(SETTINGS_OBJECT), sample_settings());
  // Keys are compared after unescaping.
  EXPECT_EQ(read_app_settings(R"({"systemProxyEnabled":false,"mode":"global","mixed\u0050ort":7890,"controllerPort":9090,)"
                              R"("activeSubscriptionId":"","selectedNodeName":"","controllerSecret":"s"})"),
            sample_settings());
  // Members the record does not have are skipped, repeated or not, whatever their value.
  EXPECT_EQ(
      read_app_settings(
          R"({"x":{"a":[1,-2.5e3,{"b":null}],"c":"\u00e9"},"systemProxyEnabled":false,"mode":"global","x":1,)"
          R"("mixedPort":7890,"controllerPort":9090,"activeSubscriptionId":"","selectedNodeName":"","controllerSecret":"s"})"),
      sample_settings());

  // A repeated field is refused as soon as its key is read: in the mixedPort case, column 53 is
  // the closing quote of the second key, before its value. A missing field is reported at the
  // object's closing brace, column 138 or 154. A number with a leading zero ends after the 0, so
  // the reader then wants a comma. A raw tab in a string, a bad escape, a lone surrogate escape
  // and bytes that are not valid UTF-8 are all refused.
  const TextCase cases[] = {
      {R"([false,"global",65535,0,"","","s"])", nullptr},
      {R"([false,"global",65536,9090,"","","s"])", "invalid value: integer `65536`, expected u16 at line 1 column 21"},
      {R"([false,"global",-1,9090,"","","s"])", "invalid value: integer `-1`, expected u16 at line 1 column 18"},
      {R"([false,"global",7890.0,9090,"","","s"])", "invalid type: floating point `7890.0`, expected u16 at line 1 column 22"},
      {R"([false,"global",7.89e3,9090,"","","s"])", "invalid type: floating point `7890.0`, expected u16 at line 1 column 22"},
      {R"([false,"global","7890",9090,"","","s"])", "invalid type: string \"7890\", expected u16 at line 1 column 22"},
      {R"([false,"global",{"port":1},9090,"","","s"])", "invalid type: map, expected u16 at line 1 column 17"},
      {R"([false,"global",7890,9090,"",""])", "invalid length 6, expected struct AppSettings with 7 elements at line 1 column 32"},
      {R"([false,"global",7890,9090,"","","s",null])", "trailing characters at line 1 column 37"},
      {R"({"systemProxyEnabled":false,"mixedPort":1,"mixedPort":2})", "duplicate field `mixedPort` at line 1 column 53"},
      // A key in another letter case is unknown, so the real one is missing.
      {R"({"systemProxyEnabled":false,"mode":"global","MixedPort":7890,"controllerPort":9090,)"
       R"("activeSubscriptionId":"","selectedNodeName":"","controllerSecret":"s"})",
       "missing field `mixedPort` at line 1 column 154"},
      {R"({"systemProxyEnabled":false,"mixedPort":7890,"controllerPort":9090,)"
       R"("activeSubscriptionId":"","selectedNodeName":"","controllerSecret":"s"})",
       "missing field `mode` at line 1 column 138"},
      {R"({"systemProxyEnabled":false,"x":[1,}],"mode":"global"})", "expected value at line 1 column 36"},
      {R"({"systemProxyEnabled":false,"x":tru})", "expected ident at line 1 column 36"},
      {R"({"systemProxyEnabled":false "mode":"global"})", "expected `,` or `}` at line 1 column 29"},
      {R"({"systemProxyEnabled":false,})", "trailing comma at line 1 column 29"},
      {R"({"systemProxyEnabled" false})", "expected `:` at line 1 column 23"},
      {R"({systemProxyEnabled:false})", "key must be a string at line 1 column 2"},
      {R"({"mode":"glo)", "EOF while parsing a string at line 1 column 12"},
      {R"({"mode":"a\qb"})", "invalid escape at line 1 column 12"},
      {R"({"mode":"\ud800x"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {"{\"mode\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"mode\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"mode\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 12"},
      {R"({"x":01})", "expected `,` or `}` at line 1 column 7"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e999})", "number out of range at line 1 column 10"},
  };
  for (const auto& c : cases) {
    const auto r = read_app_settings(c.text);
    // A null message marks the one case that must read: mixed port 65535 and controller port 0.
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(ReadPersistedState, RootTextRules) {
  // Object shape with two copies of SUB and the settings in object shape.
  const std::string object = std::string(R"({"subscriptions":[)") + SUB + "," + SUB + R"(],"settings":)" + SETTINGS_OBJECT + "}";
  const PersistedState expected{{sample_subscription(), sample_subscription()}, sample_settings()};
  EXPECT_EQ(read_persisted_state(object), expected);
  EXPECT_EQ(read_persisted_state(" \t\r\n" + object + "\n\n"), expected);
  // Array shape: the subscription list, then the settings.
  EXPECT_EQ(read_persisted_state(std::string("[[") + SUB + "," + SUB + "]," + SET + "]"), expected);
  // The pretty writer's text reads back to the same state.
  EXPECT_EQ(read_persisted_state(write_persisted_state_pretty(expected)), expected);

  const TextCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f{}", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected struct PersistedState at line 1 column 4"},
      {"[[]]", "invalid length 1, expected struct PersistedState with 2 elements at line 1 column 4"},
      {"{\n  \"subscriptions\": 5,\n}", "invalid type: integer `5`, expected a sequence at line 2 column 20"},
      {R"({"subscriptions":{}})", "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"subscriptions":[],"settings":"x"})", "invalid type: string \"x\", expected struct AppSettings at line 1 column 34"},
      {R"({"subscriptions":[[]]})", "invalid length 0, expected struct Subscription with 9 elements at line 1 column 20"},
      {R"({"subscriptions":[]})", "missing field `settings` at line 1 column 20"},
      {R"({"subscriptions":[],"subscriptions":[]})", "duplicate field `subscriptions` at line 1 column 35"},
      {R"({"subscriptions":[],"settings":[false,"global",7890,9090,"","","s"]} {})", "trailing characters at line 1 column 70"},
      {R"({"subscriptions":[)", "EOF while parsing a value at line 1 column 18"},
  };
  for (const auto& c : cases) {
    const auto r = read_persisted_state(std::string_view(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }

  // A value nested beyond reason in a skipped member is refused, not followed down the stack.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const auto refused = read_persisted_state(deep);
  ASSERT_FALSE(refused.has_value());
  // Column 133 is the 128th opening bracket, after the five characters of {"x":, so reading stops
  // there instead of going 200 levels down.
  EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 133");
}

struct ValueCase {
  const char* json;
  const char* message;  // nullptr: read
};

// Over a parsed Json value the messages are the same but carry no position. An array with too many
// elements is refused with "expected fewer elements in array" instead of "trailing characters".
// Shapes may be mixed: an array root with settings as an object that holds an unknown member
// reads.
TEST(ReadRecordsFromValue, SameRulesWithoutPosition) {
  const ValueCase cases[] = {
      {R"({"subscriptions":[["i","n","u","r",true,"idle",3,"",""]],"settings":[false,"global",7890,9090,"","","s"]})", nullptr},
      {R"([[],{"systemProxyEnabled":false,"mode":"global","mixedPort":7890,"controllerPort":9090,"activeSubscriptionId":"",)"
       R"("selectedNodeName":"","controllerSecret":"s","unknown":[1]}])",
       nullptr},
      {R"({"subscriptions":[["i","n","u","r",true,"idle",3,""]],"settings":[false,"global",7890,9090,"","","s"]})",
       "invalid length 8, expected struct Subscription with 9 elements"},
      {R"({"subscriptions":[["i","n","u","r",true,"idle",3,"","",0]],"settings":[false,"global",7890,9090,"","","s"]})",
       "invalid length 10, expected fewer elements in array"},
      {R"({"subscriptions":[],"settings":[false,"global",7890,9090,"",""]})",
       "invalid length 6, expected struct AppSettings with 7 elements"},
      {R"([[]])", "invalid length 1, expected struct PersistedState with 2 elements"},
      {R"([[],[false,"global",7890,9090,"","","s"],3])", "invalid length 3, expected fewer elements in array"},
      {R"({"subscriptions":[],"settings":[false,"global",65536,9090,"","","s"]})", "invalid value: integer `65536`, expected u16"},
      {R"({"subscriptions":[],"settings":[false,"global",7890.0,9090,"","","s"]})",
       "invalid type: floating point `7890.0`, expected u16"},
      {R"({"subscriptions":[],"settings":[false,"global",7.89e3,9090,"","","s"]})",
       "invalid type: floating point `7890.0`, expected u16"},
      {R"({"subscriptions":[],"settings":[false,null,7890,9090,"","","s"]})", "invalid type: null, expected a string"},
      {R"({"subscriptions":[],"settings":{"systemProxyEnabled":false,"mixedPort":7890,"controllerPort":9090,)"
       R"("activeSubscriptionId":"","selectedNodeName":"","controllerSecret":"s"}})",
       "missing field `mode`"},
      {R"({"subscriptions":[["i","n","u","r",true,"idle",3.0,"",""]],"settings":[false,"global",7890,9090,"","","s"]})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"subscriptions":"x","settings":[false,"global",7890,9090,"","","s"]})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"subscriptions":[],"settings":true})", "invalid type: boolean `true`, expected struct AppSettings"},
      {R"({"subscriptions":[7],"settings":[false,"global",7890,9090,"","","s"]})",
       "invalid type: integer `7`, expected struct Subscription"},
      {R"("state")", "invalid type: string \"state\", expected struct PersistedState"},
      {R"({"settings":[false,"global",7890,9090,"","","s"]})", "missing field `subscriptions`"},
  };
  for (const auto& c : cases) {
    const auto r = read_persisted_state(Json::parse(c.json));
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.message) << c.json;
  }
  // The single-record readers also take a parsed value.
  EXPECT_EQ(read_subscription(Json::parse(SUB)), sample_subscription());
  EXPECT_EQ(read_app_settings(Json::parse(SETTINGS_OBJECT)), sample_settings());
}

// Everything but the secret keeps its default. The expected text below shows those defaults: no
// subscriptions, proxy off, global mode, ports 7890 and 9090, and empty ids.
PersistedState fresh_state(std::string secret) {
  PersistedState state;
  state.settings.controller_secret = std::move(secret);
  return state;
}

// Pretty form: two-space indent, a space after each colon, fields in the order the array shape
// uses, and no newline after the last brace.
TEST(WritePersistedState, PrettyFormOfAFreshState) {
  const std::string expected =
      "{\n"
      "  \"subscriptions\": [],\n"
      "  \"settings\": {\n"
      "    \"systemProxyEnabled\": false,\n"
      "    \"mode\": \"global\",\n"
      "    \"mixedPort\": 7890,\n"
      "    \"controllerPort\": 9090,\n"
      "    \"activeSubscriptionId\": \"\",\n"
      "    \"selectedNodeName\": \"\",\n"
      "    \"controllerSecret\": \"0b7c2f44-6a3e-4d2b-9c1f-5e8a7d6b4c3a\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(write_persisted_state_pretty(fresh_state("0b7c2f44-6a3e-4d2b-9c1f-5e8a7d6b4c3a")), expected);
}

// Edge values: ports 0 and 65535 and the largest u32 node count. A tab is escaped as \t and quote
// and backslash are escaped, while slashes, ampersands and non-ASCII text are written as they are.
TEST(WritePersistedState, PrettyFormWithTwoSubscriptions) {
  PersistedState state = fresh_state("k");
  state.settings.system_proxy_enabled = true;
  state.settings.mixed_port = 0;
  state.settings.controller_port = 65535;
  state.settings.active_subscription_id = "b";
  state.settings.selected_node_name = "香港 01";
  state.subscriptions = {
      Subscription{"a", "机场\t一号", "https://example.test/sub?a=1&b=/2", "", false, "idle", 0, "", ""},
      Subscription{"b", "B", "u", "备注", true, "active", 4294967295u, "2026-01-02T03:04:05.678Z", "a \"b\" \\ c"},
  };
  const std::string expected =
      "{\n"
      "  \"subscriptions\": [\n"
      "    {\n"
      "      \"id\": \"a\",\n"
      "      \"name\": \"机场\\t一号\",\n"
      "      \"url\": \"https://example.test/sub?a=1&b=/2\",\n"
      "      \"remark\": \"\",\n"
      "      \"enabled\": false,\n"
      "      \"status\": \"idle\",\n"
      "      \"nodeCount\": 0,\n"
      "      \"lastUpdatedAt\": \"\",\n"
      "      \"lastError\": \"\"\n"
      "    },\n"
      "    {\n"
      "      \"id\": \"b\",\n"
      "      \"name\": \"B\",\n"
      "      \"url\": \"u\",\n"
      "      \"remark\": \"备注\",\n"
      "      \"enabled\": true,\n"
      "      \"status\": \"active\",\n"
      "      \"nodeCount\": 4294967295,\n"
      "      \"lastUpdatedAt\": \"2026-01-02T03:04:05.678Z\",\n"
      "      \"lastError\": \"a \\\"b\\\" \\\\ c\"\n"
      "    }\n"
      "  ],\n"
      "  \"settings\": {\n"
      "    \"systemProxyEnabled\": true,\n"
      "    \"mode\": \"global\",\n"
      "    \"mixedPort\": 0,\n"
      "    \"controllerPort\": 65535,\n"
      "    \"activeSubscriptionId\": \"b\",\n"
      "    \"selectedNodeName\": \"香港 01\",\n"
      "    \"controllerSecret\": \"k\"\n"
      "  }\n"
      "}";
  const std::string pretty = write_persisted_state_pretty(state);
  EXPECT_EQ(pretty, expected);
  // 13 lines for the frame (both braces, both keys, the closing ], seven settings and the settings
  // brace) plus 11 per subscription (its braces and nine fields): 35 lines for two.
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n') + 1, 13 + 11 * 2);
  EXPECT_EQ(read_persisted_state(pretty), state);
  // The compact writer and the generic JSON path give identical text.
  EXPECT_EQ(write_compact_json(persisted_state_json(state)), write_persisted_state(state));
  EXPECT_EQ(read_persisted_state(write_persisted_state(state)), state);
}

TEST(WritePersistedState, CompactFormAndEscapes) {
  PersistedState state = fresh_state("s");
  std::string controls;
  // All 32 control bytes, 0 through 0x1F, NUL included, so the mode string holds an embedded zero.
  for (char c = 0; c < 0x20; ++c) controls += c;
  state.settings.mode = controls + "\"\\/\x7f é";
  EXPECT_EQ(write_persisted_state(state),
            R"({"subscriptions":[],"settings":{"systemProxyEnabled":false,"mode":")"
            R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
            R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)"
            "\\\"\\\\/\x7f é"
            R"(","mixedPort":7890,"controllerPort":9090,"activeSubscriptionId":"","selectedNodeName":"","controllerSecret":"s"}})");
  // The bridge's answer is the same text.
  EXPECT_EQ(write_compact_json(persisted_state_json(state)), write_persisted_state(state));
  EXPECT_EQ(read_persisted_state(write_persisted_state(state)), state);
  // Reading back through a parsed Json value gives the same state.
  EXPECT_EQ(read_persisted_state(Json::parse(write_persisted_state(state))), state);

  // write_app_settings appends to the string it is given; that text alone reads back as settings.
  std::string settings;
  write_app_settings(settings, state.settings);
  EXPECT_EQ(read_app_settings(settings), state.settings);
  std::string subscription;
  // The subscription comes out in object shape, as its first character shows, and reads back.
  write_subscription(subscription, sample_subscription(), 0);
  EXPECT_EQ(subscription.front(), '{');
  EXPECT_EQ(read_subscription(subscription), sample_subscription());
}

}  // namespace
}  // namespace veyra
