#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "package_info.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

using Clock = std::chrono::steady_clock;

// Sends one call through the page's events and leaves it open: its reply is
// kept on the page under the returned id, so no WebDriver script waits on it.
int start_call(WebDriver& driver, const std::string& cmd, const Json& args) {
  return driver
      .execute(R"(
        const [cmd, args] = arguments;
        const id = 3000000 + Math.floor(Math.random() * 1000000);
        window.lateReplies = window.lateReplies || {};
        window.addEventListener('veyra-reply', function answer(event) {
          const reply = JSON.parse(event.detail);
          if (reply.id !== id) return;
          window.removeEventListener('veyra-reply', answer);
          window.lateReplies[id] = { ok: reply.ok, value: reply.value };
        });
        window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify({ id, cmd, args }) }));
        return id;
      )",
               Json::array({cmd, args}))
      .get<int>();
}

// The page stays untouched until `quiet_until`; then the reply is looked for
// until `give_up`.
Json reply_of(WebDriver& driver, int id, Clock::time_point quiet_until, Clock::time_point give_up) {
  std::this_thread::sleep_until(quiet_until);
  Json reply;
  wait_until(
      [&] {
        reply = driver.execute("return (window.lateReplies || {})[arguments[0]] || null", Json::array({id}));
        return !reply.is_null() || Clock::now() > give_up;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()) + 1s);
  return reply;
}

// A relay call may end long after the page sent it; by then the web view
// has let go of everything it used to hand the call over. A reply that late
// must still reach the page, and the program must live on.
TEST(LateReply, CallsAnsweredAfterASecondToHalfAMinuteAllArriveAndTheProgramLives) {
  veyra::testing::TestServer controller;
  controller.routes.Get(R"(/after/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(request.matches[1])));
    response.set_content(R"({"waited":)" + std::string(request.matches[1]) + "}", "application/json");
  });
  controller.start();
  veyra::testing::SilentServer silent;

  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  const auto relay = [](int port, const std::string& path) {
    return Json{{"method", "GET"}, {"path", path}, {"controllerPort", port}, {"secret", "s"}};
  };
  // Sent together; each answer comes 1, 10, 20 or 30 seconds after its call,
  // so every reply is looked for after the ones before it have come.
  struct Step {
    Json args;
    std::chrono::seconds answer_after;
    Json expected;
  };
  const Step steps[] = {
      {relay(controller.port(), "/after/1"), 1s, Json{{"ok", true}, {"value", {{"waited", 1}}}}},
      {relay(controller.port(), "/after/10"), 10s, Json{{"ok", true}, {"value", {{"waited", 10}}}}},
      {relay(controller.port(), "/after/20"), 20s, Json{{"ok", true}, {"value", {{"waited", 20}}}}},
      // A controller that takes the connection and never answers: the relay's limit ends it.
      {relay(silent.port(), "/version"), 30s, Json{{"ok", false}}},
  };
  const auto sent = Clock::now();
  std::vector<int> ids;
  for (const auto& step : steps) ids.push_back(start_call(driver, "mihomo_request", step.args));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    const Json reply = reply_of(driver, ids[i], sent + step.answer_after - 500ms, sent + step.answer_after + 15s);
    ASSERT_FALSE(reply.is_null()) << "no reply after " << step.answer_after.count() << " s";
    EXPECT_EQ(reply["ok"], step.expected["ok"]) << reply.dump();
    if (step.expected.contains("value")) EXPECT_EQ(reply["value"], step.expected["value"]);
    else EXPECT_TRUE(reply["value"].is_string()) << reply.dump();
    // The program is alive and the bridge goes on answering.
    EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
  }
}

// The reply's text carries a large answer whole, in any script: twenty
// megabytes of text with characters beyond Latin-1 and beyond the BMP.
TEST(LateReply, ALargeAnswerReachesThePageWhole) {
  std::string text;
  // "节点 é 😀 " in JSON's escapes: 8 UTF-16 code units on the page.
  const std::string piece = R"(节点 \u00e9 \ud83d\ude00 )";
  while (text.size() < (20u << 20)) text += piece;
  veyra::testing::TestServer controller;
  controller.routes.Get("/large", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"text\":\"" + text + "\"}", "application/json");
  });
  controller.start();
  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  const int id = start_call(driver, "mihomo_request",
                            {{"method", "GET"}, {"path", "/large"}, {"controllerPort", controller.port()}, {"secret", "s"}});
  // Only whether it came, not the whole answer, crosses to the test.
  Json ok;
  wait_until(
      [&] {
        ok = driver.execute("const r = (window.lateReplies || {})[arguments[0]]; return r ? r.ok : null", Json::array({id}));
        return !ok.is_null();
      },
      60s);
  ASSERT_EQ(ok, true) << "no answer, or a rejection, within a minute";
  const Json page = driver.execute(R"(
    const text = window.lateReplies[arguments[0]].value.text;
    return { length: text.length, head: text.slice(0, 7), tail: text.slice(-6) };
  )",
                                   Json::array({id}));
  const std::size_t units = text.size() / piece.size() * 8;
  EXPECT_EQ(page["length"], units);
  EXPECT_EQ(page["head"], "节点 é 😀");
  EXPECT_EQ(page["tail"], " é 😀 ");
}

// Servers that hold a relay or a download until its limit: one declares a
// large answer and sends two bytes of it, one sends a byte a second, one
// takes the connection and never answers.
TEST(LateReply, CallsThatEachRunToTheirLimitAreAnsweredAndTheProgramLives) {
  std::atomic<bool> stopping = false;
  const auto hold = [&](std::chrono::seconds most) {
    const auto until = Clock::now() + most;
    while (!stopping && Clock::now() < until) std::this_thread::sleep_for(50ms);
  };
  veyra::testing::TestServer servers;
  servers.routes.Get("/stalled", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(64 << 20, "application/json", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) sink.write("[1", 2);
      hold(40s);
      return false;
    });
  });
  servers.routes.Get("/trickle", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1 << 20, "text/plain", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("a", 1);
      hold(1s);
      return !stopping.load();
    });
  });
  servers.start();
  veyra::testing::SilentServer silent;

  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);
  const auto relay = [](int port, const std::string& path) {
    return Json{{"method", "GET"}, {"path", path}, {"controllerPort", port}, {"secret", "s"}};
  };
  const std::pair<std::string, Json> calls[] = {
      {"mihomo_request", relay(servers.port(), "/stalled")},
      {"mihomo_request", relay(servers.port(), "/trickle")},
      {"mihomo_request", relay(silent.port(), "/version")},
      {"fetch_subscription_metadata", {{"url", servers.url("/trickle")}}},
  };
  // All four at once: each runs to its own limit, and while they hang the
  // bridge goes on answering.
  const auto sent = Clock::now();
  std::vector<int> ids;
  for (const auto& [cmd, args] : calls) ids.push_back(start_call(driver, cmd, args));
  EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}}));
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    const auto& [cmd, args] = calls[i];
    const Json reply = reply_of(driver, ids[i], sent + 29s, sent + 45s);
    ASSERT_FALSE(reply.is_null()) << cmd << " " << args.dump() << ": no reply";
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_TRUE(reply["value"].is_string()) << reply.dump();
    EXPECT_EQ(driver.invoke("app_version"), (Json{{"ok", true}, {"value", PACKAGE_VERSION}})) << cmd << " " << args.dump();
  }
  stopping = true;
}

}  // namespace
}  // namespace veyra::window_testing
