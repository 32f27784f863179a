#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

// Sends one call through the page's events; the page notes when it was sent
// and when its reply came, by the page's own clock.
constexpr const char* SEND = R"(
  const [cmd, args] = arguments;
  const id = 4000000 + Math.floor(Math.random() * 1000000);
  window.openCalls = window.openCalls || {};
  const call = (window.openCalls[id] = { sent: performance.now() });
  window.addEventListener('veyra-reply', function answer(event) {
    const reply = JSON.parse(event.detail);
    if (reply.id !== id) return;
    window.removeEventListener('veyra-reply', answer);
    call.took = performance.now() - call.sent;
    call.ok = reply.ok;
    call.value = reply.value;
  });
  window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify({ id, cmd, args }) }));
  return id;
)";

Json call_of(WebDriver& driver, int id) { return driver.execute("return window.openCalls[arguments[0]]", Json::array({id})); }

// The real program, with calls open to a controller that never answers: a
// quick relay, a subscription download and an update check still answer at
// once, and every hung call ends at the relay's limit from when it was sent.
TEST(OpenCalls, QuickCallsAnswerAtOnceWhileThirtyTwoHangAndTheHungOnesEndAtTheirLimit) {
  testing::SilentServer silent;
  testing::TestServer quick;
  quick.routes.Get("/version", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version":"quick"})", "application/json");
  });
  quick.routes.Get("/sub", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("- name: a\n- name: b\n- name: c\n", "text/plain");
  });
  quick.routes.Get(R"(/releases/latest-[a-z0-9_-]+\.json)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version":"9.9.9"})", "application/json");
  });
  quick.start();

  Desktop desktop;
  WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM, Env{{"VEYRA_TEST_UPDATE_SERVER", quick.url()}});
  const auto relay = [](int port) {
    return Json{{"method", "GET"}, {"path", "/version"}, {"controllerPort", port}, {"secret", "s"}};
  };
  std::vector<int> hung;
  for (int i = 0; i < 32; ++i)
    hung.push_back(driver.execute(SEND, Json::array({"mihomo_request", relay(silent.port())})).get<int>());
  ASSERT_TRUE(silent.accepted(32, 10s)) << "the hung calls did not all reach the server";

  const int quick_relay = driver.execute(SEND, Json::array({"mihomo_request", relay(quick.port())})).get<int>();
  const int subscription =
      driver.execute(SEND, Json::array({"fetch_subscription_metadata", Json{{"url", quick.url("/sub")}}})).get<int>();
  const int update = driver.execute(SEND, Json::array({"check_update", Json::object()})).get<int>();
  for (const int id : {quick_relay, subscription, update}) {
    Json call;
    ASSERT_TRUE(wait_until([&] { return (call = call_of(driver, id)).contains("took"); }, 5s))
        << "a quick call waited behind the hung ones: " << call.dump();
    EXPECT_EQ(call["ok"], true) << call.dump();
    EXPECT_LT(call["took"].get<double>(), 1000.0) << call.dump();
  }
  EXPECT_EQ(call_of(driver, quick_relay)["value"], (Json{{"version", "quick"}}));
  EXPECT_EQ(call_of(driver, subscription)["value"], (Json{{"nodeCount", 3}}));
  EXPECT_EQ(call_of(driver, update)["value"]["available"], true);

  for (const int id : hung) {
    Json call;
    ASSERT_TRUE(wait_until([&] { return (call = call_of(driver, id)).contains("took"); }, 40s)) << call.dump();
    EXPECT_EQ(call["ok"], false) << call.dump();
    EXPECT_GE(call["took"].get<double>(), 29'500.0) << call.dump();
    // Far below the 60 s of a limit that starts only when a worker is free.
    EXPECT_LE(call["took"].get<double>(), 34'000.0) << "a hung call's limit did not count from when it was sent";
  }
  EXPECT_EQ(driver.invoke("app_version")["ok"], true);
}

}  // namespace
}  // namespace veyra::window_testing
