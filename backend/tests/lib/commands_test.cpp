/*
 * Tests the command dispatcher end to end over FakeShell and Platform services. The Harness adds a
 * SerialLane to the Application, and call pumps the main queue until a reply arrives. Beyond name
 * matching and the argument readers, it covers the state commands, which read and write a
 * state.json under a temporary data folder. It also checks that a task command's reply is released
 * only on the main thread. Finally, it checks that any exception from a command body becomes that
 * call's rejection, while the main thread, the lane and the pool workers keep serving.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <stdexcept>

#include "dispatch_harness.hpp"
#include "fake_platform.hpp"
#include "fake_shell.hpp"
#include "package_info.hpp"
#include "ports.hpp"
#include "records.hpp"
#include "serial_lane.hpp"
#include "task_runner.hpp"
#include "temp_folder.hpp"

namespace veyra {
namespace {

using testing::FakeShell;

struct Harness {
  FakeShell shell;
  Platform platform;
  ThreadPool tasks{2};
  SerialLane lane;
  // app takes shell, platform, tasks and lane by reference, so they are declared before it and
  // outlive it.
  Application app{shell, platform, tasks, lane};

  // Calls `name` and answers what the reply carried, after draining the
  // main-thread queue; nullopt when the name was not handled.
  std::optional<Result<std::string>> call(const std::string& name, Json args = Json::object()) {
    std::optional<Result<std::string>> answer;
    const bool handled =
        invoke_handler(app, Invocation{name, std::move(args), [&](Result<std::string> r) { answer = std::move(r); }});
    if (!handled) return std::nullopt;
    // Up to 500 rounds of 10 ms, about five seconds. Commands run on the lane or a worker reply
    // through the main queue, and only drain_main delivers those replies.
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
  // The reply is JSON text, so PACKAGE_VERSION comes back inside quotes, and the extra argument is
  // ignored.
  EXPECT_EQ(**answer, "\"" + std::string(PACKAGE_VERSION) + "\"");
}

TEST(Dispatcher, NamesMatchExactly) {
  // A different case, surrounding spaces, the empty name and a hyphen all fail to match a handled
  // name.
  for (const std::string name : {"App_version", "app_version ", " app_version", "APP_VERSION", "", "app-version"}) {
    Harness h;
    EXPECT_FALSE(h.call(name).has_value()) << '"' << name << '"';
  }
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
  // Floats are refused even when whole, such as 7890.0, and strings are not converted. A key
  // differing only in case, or an array in place of an object, is reported as a missing key.
  for (const auto& c : cases) {
    const auto args = Json::parse(c.args);
    // "cmd" is the command name quoted back in each rejection.
    const auto value = CommandArgs("cmd", args).u16("port");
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
    // Empty and non-ASCII strings are returned unchanged. null is a type error, not a missing key.
    const auto value = CommandArgs("cmd", args).text("secret");
    ASSERT_EQ(value.has_value(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? *value : value.error(), c.expected) << c.args;
  }
}

TEST(CommandArgs, OptionalValueTreatsNullAsNone) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", ""},
      {R"({"body":null})", ""},
      {R"({"body":0})", "0"},
      {R"({"body":false})", "false"},
      {R"({"body":{"a":[1]}})", R"({"a":[1]})"},
  };
  for (const auto& [text, expected] : cases) {
    const auto args = Json::parse(text);
    const auto value = CommandArgs("cmd", args).optional_value("body");
    ASSERT_TRUE(value.has_value());
    // An absent key and a null both yield an empty optional, shown as "". 0, false and objects are
    // kept and dumped in compact form.
    EXPECT_EQ(*value ? (*value)->dump() : "", expected) << text;
  }
}

struct StateHarness : Harness {
  testing::TempFolder temp;
  testing::FakePaths paths;
  testing::CountingUuids uuids;
  // load_state and save_state work on this file, because the data folder below resolves to temp.
  std::filesystem::path file = temp.path() / "state.json";

  StateHarness() {
    paths.data = temp.path();
    platform.paths = &paths;
    // CountingUuids makes the generated controller secret the same on every run, so the expected
    // text can be spelled out.
    platform.uuids = &uuids;
  }
};

TEST(StateCommands, LoadStateAnswersTheCompactRecordInFieldOrder) {
  StateHarness h;
  // With no state file yet, load_state answers the default record and also writes it to disk,
  // which the comparison below relies on.
  const auto answer = h.call("load_state");
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(**answer,
            R"({"subscriptions":[],"settings":{"systemProxyEnabled":false,"mode":"global","mixedPort":7890,"controllerPort":9090,)"
            R"("activeSubscriptionId":"","selectedNodeName":"","controllerSecret":"00000000-0000-4000-8000-000000000001"}})");
  EXPECT_EQ(read_persisted_state(testing::read_file(h.file)), read_persisted_state(**answer));

  // A broken file is refused with the JSON reader's message rather than replaced by defaults.
  testing::write_file(h.file, "{");
  const auto refused = h.call("load_state");
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(refused->error(), "EOF while parsing an object at line 1 column 1");
}

TEST(StateCommands, SaveStateReadsItsArgumentAsTheRecord) {
  const char* settings = R"({"systemProxyEnabled":true,"mode":"global","mixedPort":1,"controllerPort":2,)"
                         R"("activeSubscriptionId":"a","selectedNodeName":"","controllerSecret":"k"})";
  StateHarness h;
  const auto saved =
      h.call("save_state", Json{{"state", {{"subscriptions", Json::array()}, {"settings", Json::parse(settings)}, {"x", 1}}}});
  ASSERT_TRUE(saved && saved->has_value()) << saved->error();
  // A save with nothing to return answers JSON null.
  EXPECT_EQ(**saved, "null");
  const PersistedState expected{{}, *read_app_settings(settings)};
  // The file holds the pretty form of the record read from the argument.
  EXPECT_EQ(testing::read_file(h.file), write_persisted_state_pretty(expected));

  // A record may also come as arrays in field order. There, 65536 for a port is refused as too
  // large for u16.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"state":{"subscriptions":[],"settings":{"systemProxyEnabled":false}}})",
       "invalid args `state` for command `save_state`: missing field `mode`"},
      {R"({"state":[[],[false,"global",65536,2,"","",""]]})",
       "invalid args `state` for command `save_state`: invalid value: integer `65536`, expected u16"},
      {R"({"state":null})", "invalid args `state` for command `save_state`: invalid type: null, expected struct PersistedState"},
      {R"({"State":1})", "command save_state missing required key state"},
  };
  for (const auto& [args, message] : refusals) {
    const auto answer = h.call("save_state", Json::parse(args));
    ASSERT_TRUE(answer && !answer->has_value()) << args;
    EXPECT_EQ(answer->error(), message);
    // Every refusal leaves the file as the last successful save wrote it.
    EXPECT_EQ(testing::read_file(h.file), write_persisted_state_pretty(expected)) << args;
  }
}

TEST(JsonValues, CompactWriterReportsInvalidText) {
  // Keys are written sorted, so "a" precedes "b".
  EXPECT_EQ(*write_compact_json(Json{{"b", 1}, {"a", {true, nullptr}}}), R"({"a":[true,null],"b":1})");
  // A lone 0xFF byte is not valid UTF-8, so the writer answers an error that names UTF-8.
  const auto bad = write_compact_json(Json(std::string("\xff")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// Runs each task at once on a thread of its own, then keeps the task itself
// until the test ends, as a worker may hold its task a while after running it.
struct HoldingRunner final : TaskRunner {
  // Keeping each task here means whatever it captured is destroyed with the runner, not on the
  // thread that ran it.
  std::vector<std::function<void()>> held;
  void spawn(std::function<void()> task) override {
    // The task runs to completion on its own thread before spawn returns, so by then any reply it
    // produced is already queued for the main thread.
    std::thread([&task] { task(); }).join();
    held.push_back(std::move(task));
  }
};

// Lives in a reply and notes the thread that lets it go.
struct ReleaseWitness {
  // Held through a shared_ptr so the test can still read the releasing thread after the witness
  // itself is gone.
  std::shared_ptr<std::optional<std::thread::id>> released_on = std::make_shared<std::optional<std::thread::id>>();
  ~ReleaseWitness() {
    if (released_on) *released_on = std::this_thread::get_id();
  }
  ReleaseWitness() = default;
  // Copying is deleted, so exactly one witness exists and its destructor runs once.
  ReleaseWitness(const ReleaseWitness&) = delete;
  ReleaseWitness& operator=(const ReleaseWitness&) = delete;
};

// The reply of a task command holds the shell's handle to the page's call,
// which only the main thread may touch: once the reply is delivered there,
// the worker keeps nothing of the call to release later.
TEST(Dispatcher, ATaskLeavesTheReplyToTheMainThreadAlone) {
  FakeShell shell;
  Platform platform;
  HoldingRunner tasks;
  SerialLane lane;
  Application app{shell, platform, tasks, lane};
  auto witness = std::make_shared<ReleaseWitness>();
  const auto released_on = witness->released_on;
  std::optional<Result<std::string>> answer;
  ASSERT_TRUE(invoke_handler(app, Invocation{"fetch_subscription_metadata", Json::object(),
                                             [&answer, witness](Result<std::string> r) { answer = std::move(r); }}));
  // Dropping the test's own pointer leaves the callback as the witness's only owner.
  witness.reset();
  // The worker has already run, yet the witness is alive, so the worker did not release the call.
  EXPECT_FALSE(released_on->has_value());
  // drain_main answers how many queued items it ran; the one here delivers the reply.
  EXPECT_EQ(shell.drain_main(), 1);
  ASSERT_TRUE(answer.has_value());
  // A missing url is refused, which is enough to reach the reply path.
  EXPECT_EQ(answer->error(), "command fetch_subscription_metadata missing required key url");
  ASSERT_TRUE(released_on->has_value()) << "the worker's task still holds the call";
  // The callback, and with it the witness, was destroyed on the main thread during delivery.
  EXPECT_EQ(**released_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace veyra

namespace veyra {
namespace {

// Services that fail the way a full memory does, from inside a body.
struct ThrowingProbe final : PortProbe {
  // Throws std::bad_alloc from inside a command body, as an allocation failure would.
  bool can_listen(std::uint16_t) override { throw std::bad_alloc(); }
};
struct ThrowingPaths final : PathResolver {
  Result<std::filesystem::path> app_data_dir() override { throw std::bad_alloc(); }
  Result<std::filesystem::path> resource_dir() override { throw std::bad_alloc(); }
};

// An exception from a body is the call's rejection on every thread a body
// runs on, and the thread goes on serving: the main thread, the lane, and a
// worker of the pool.
TEST(CommandBoundary, AnExceptionFromABodyIsTheCallsRejectionAndTheThreadLivesOn) {
  testing::DispatchHarness h;
  ThrowingProbe probe;
  ThrowingPaths paths;
  testing::CountingUuids uuids;
  h.platform.port_probe = &probe;
  h.platform.paths = &paths;
  h.platform.uuids = &uuids;
  // The probe throws inside the body, and the boundary turns the exception's what() text into the
  // rejection.
  const auto ports = h.call("find_available_ports", Json{{"preferredMixedPort", 7890}, {"preferredControllerPort", 9090}});
  ASSERT_TRUE(ports && !ports->has_value());
  EXPECT_EQ(ports->error(), "command find_available_ports failed: std::bad_alloc");
  // Two calls in a row: the second answering at all shows the lane kept serving after the first
  // body threw.
  for (int i = 0; i < 2; ++i) {
    const auto state = h.call("load_state");
    ASSERT_TRUE(state.has_value() && state->has_value() == false) << "the lane answered nothing, call " << i;
    EXPECT_EQ(state->error(), "command load_state failed: std::bad_alloc");
  }

  ThreadPool pool(1);
  std::promise<std::vector<Result<std::string>>> answers;
  pool.spawn([&] {
    std::vector<Result<std::string>> got;
    // guard_command run directly on a pool worker. A std exception reports its what() text, any
    // other thrown value becomes "unknown exception", and a normal return passes through
    // unchanged.
    got.push_back(guard_command("check_update", []() -> Result<std::string> { throw std::bad_alloc(); }));
    got.push_back(guard_command("mihomo_request", []() -> Result<std::string> { throw 42; }));
    got.push_back(guard_command("check_update", []() -> Result<std::string> { return std::string("{}"); }));
    answers.set_value(std::move(got));
  });
  // get blocks until the worker has finished all three calls.
  const auto got = answers.get_future().get();
  EXPECT_EQ(got[0].error(), "command check_update failed: std::bad_alloc");
  EXPECT_EQ(got[1].error(), "command mihomo_request failed: unknown exception");
  EXPECT_EQ(got[2].value_or(""), "{}");
}

// What escapes a task (its boundary answers the call first) never ends the
// worker or the lane, and so never the program.
TEST(CommandBoundary, AThrowingTaskLeavesThePoolAndTheLaneServing) {
  ThreadPool pool(1);
  SerialLane lane;
  std::promise<void> pool_after;
  std::promise<void> lane_after;
  // A task that throws with no boundary around it; the next task on the same single worker must
  // still run.
  pool.spawn([] { throw std::runtime_error("escaped"); });
  pool.spawn([&] { pool_after.set_value(); });
  // post answers whether the lane accepted the task.
  ASSERT_TRUE(lane.post([] { throw std::runtime_error("escaped"); }));
  ASSERT_TRUE(lane.post([&] { lane_after.set_value(); }));
  // The 10-second waits keep the test from hanging if a thread had died.
  EXPECT_EQ(pool_after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(lane_after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace veyra
