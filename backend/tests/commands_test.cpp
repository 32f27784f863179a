/*
 * Tests the command dispatcher and the argument readers. The Harness builds an Application over a
 * FakeShell, a default Platform and a two-thread pool. It routes a named Invocation through
 * invoke_handler, then pumps the shell's main-thread queue until the reply callback has fired. The
 * argument tests parse JSON, hand it to CommandArgs, and compare either the value read or the
 * exact rejection text, so any change to the wording of those messages must be matched here. The
 * last test checks that the compact writer sorts keys and reports text that is not valid UTF-8.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "task_runner.hpp"

namespace veyra {
namespace {

using testing::FakeShell;

// Members are built in declaration order, and app takes shell, platform and tasks, so those three
// must stay declared above it.
struct Harness {
  FakeShell shell;
  Platform platform;
  ThreadPool tasks{2};
  Application app{shell, platform, tasks};

  // Calls `name` and answers what the reply carried, after draining the
  // main-thread queue; nullopt when the name was not handled.
  std::optional<Result<std::string>> call(const std::string& name, Json args = Json::object()) {
    std::optional<Result<std::string>> answer;
    // handled is false when the dispatcher knows no such name, and the reply callback then never
    // runs.
    const bool handled = invoke_handler(app, Invocation{name, std::move(args), [&](Result<std::string> r) { answer = std::move(r); }});
    if (!handled) return std::nullopt;
    // Polls at most 500 times with 10 ms sleeps, about five seconds. A command answered from a
    // worker reaches the callback only through the main queue, which drain_main delivers. If
    // nothing arrives in time, answer stays nullopt.
    for (int i = 0; i < 500 && !answer; ++i) {
      shell.drain_main();
      if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return answer;
  }
};

TEST(Dispatcher, AppVersionAnswersTheVersionAsAJsonString) {
  Harness h;
  const auto answer = h.call("app_version", Json{{"extra", 1}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value());
  // The reply is JSON text, so the version arrives wrapped in its quotes, and the unknown extra
  // argument is ignored.
  EXPECT_EQ(**answer, "\"0.1.5\"");
}

TEST(Dispatcher, NamesMatchExactly) {
  // A different case, surrounding spaces, the empty name and a hyphen instead of an underscore all
  // count as unknown names.
  for (const std::string name : {"App_version", "app_version ", " app_version", "APP_VERSION", "", "app-version"}) {
    Harness h;
    // A fresh harness for each name keeps one call's queue and state out of the next.
    EXPECT_FALSE(h.call(name).has_value()) << '"' << name << '"';
  }
  // command_not_found only formats the text and needs no harness.
  EXPECT_EQ(command_not_found("nope"), "command nope not found");
}

struct ArgCase {
  const char* args;
  const char* expected;  // the value read, or the rejection text
  bool ok;
};

TEST(CommandArgs, SixteenBitUnsigned) {
  const ArgCase cases[] = {
      {R"({"port":0})", "0", true},
      {R"({"port":65535})", "65535", true},
      {R"({"port":7890,"other":"x"})", "7890", true},
      {R"({"port":65536})", "invalid args `port` for command `cmd`: invalid value: integer `65536`, expected u16", false},
      {R"({"port":-1})", "invalid args `port` for command `cmd`: invalid value: integer `-1`, expected u16", false},
      {R"({"port":7890.5})", "invalid args `port` for command `cmd`: invalid type: floating point `7890.5`, expected u16", false},
      {R"({"port":7890.0})", "invalid args `port` for command `cmd`: invalid type: floating point `7890.0`, expected u16", false},
      {R"({"port":"7890"})", "invalid args `port` for command `cmd`: invalid type: string \"7890\", expected u16", false},
      {R"({"port":true})", "invalid args `port` for command `cmd`: invalid type: boolean `true`, expected u16", false},
      {R"({"port":null})", "invalid args `port` for command `cmd`: invalid type: null, expected u16", false},
      {R"({"port":[1]})", "invalid args `port` for command `cmd`: invalid type: sequence, expected u16", false},
      {R"({"port":{}})", "invalid args `port` for command `cmd`: invalid type: map, expected u16", false},
      {R"({"Port":1})", "command cmd missing required key port", false},
      {R"([])", "command cmd missing required key port", false},
  };
  // Whole-valued floats such as 7890.0 are still refused as floats, and strings are never
  // converted. A key that differs only in case, or an array in place of an object, counts as a
  // missing key rather than a type error.
  for (const auto& c : cases) {
    const auto args = Json::parse(c.args);
    // "cmd" is the command name quoted back in every rejection text.
    const auto value = CommandArgs("cmd", args).u16("port");
    // ASSERT ends the test before a missing value could be dereferenced on the next line.
    ASSERT_EQ(value.has_value(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? std::to_string(*value) : value.error(), c.expected) << c.args;
  }
}

TEST(CommandArgs, Text) {
  const ArgCase cases[] = {
      {R"({"secret":""})", "", true},
      {R"({"secret":"密钥"})", "密钥", true},
      {R"({"secret":null})", "invalid args `secret` for command `cmd`: invalid type: null, expected a string", false},
      {R"({"secret":5})", "invalid args `secret` for command `cmd`: invalid type: integer `5`, expected a string", false},
      {R"({})", "command cmd missing required key secret", false},
  };
  for (const auto& c : cases) {
    const auto args = Json::parse(c.args);
    // The empty string and non-ASCII text are returned unchanged. A null is a type error, not a
    // missing key.
    const auto value = CommandArgs("cmd", args).text("secret");
    ASSERT_EQ(value.has_value(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? *value : value.error(), c.expected) << c.args;
  }
}

TEST(CommandArgs, OptionalValueTreatsNullAsNone) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", ""}, {R"({"body":null})", ""}, {R"({"body":0})", "0"}, {R"({"body":false})", "false"}, {R"({"body":{"a":[1]}})", R"({"a":[1]})"},
  };
  for (const auto& [text, expected] : cases) {
    const auto args = Json::parse(text);
    const auto value = CommandArgs("cmd", args).optional_value("body");
    ASSERT_TRUE(value.has_value());
    // An absent key and a null both give an empty optional, printed here as "". 0 and false are
    // real values, and an object is dumped in compact form.
    EXPECT_EQ(*value ? (*value)->dump() : "", expected) << text;
  }
}

TEST(JsonValues, CompactWriterReportsInvalidText) {
  // Keys come out sorted, so "a" precedes "b" whatever order they were given in.
  EXPECT_EQ(*write_compact_json(Json{{"b", 1}, {"a", {true, nullptr}}}), R"({"a":[true,null],"b":1})");
  // A lone 0xFF byte is not valid UTF-8, so the writer must answer an error instead of text.
  const auto bad = write_compact_json(Json(std::string("\xff")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace veyra
