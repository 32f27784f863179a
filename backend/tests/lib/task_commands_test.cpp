// The three task commands side by side: however many slow calls are open, a
// quick one answers in its own time, and every call's time limit counts from
// the moment it arrived. The limits are shorter than the program's, each its
// own, so a call that ends at another's limit shows.
#include <gtest/gtest.h>

#include "commands.hpp"
#include "controller_relay.hpp"
#include "dispatch_harness.hpp"
#include "test_server.hpp"
#include "update_check.hpp"

namespace veyra {
namespace {

using namespace std::chrono_literals;
using testing::DispatchHarness;
using testing::SilentServer;
using testing::TestServer;

const std::string MANIFEST_PATH = "/releases/latest-" + std::string(RELEASE_TARGET) + ".json";

// Answers the relay, the subscription and the manifest at once.
struct QuickServers {
  TestServer server;
  QuickServers() {
    server.routes.Get("/version", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"version":"v1"})", "application/json");
    });
    server.routes.Get("/sub", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("- name: a\n- name: b\n", "text/plain");
    });
    server.routes.Get(MANIFEST_PATH, [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"version":"0.2.0"})", "application/json");
    });
    server.start();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
};

Json relay_args(int port) {
  return Json{{"method", "GET"}, {"path", "/version"}, {"body", nullptr}, {"controllerPort", port}, {"secret", ""}};
}

// The subscription download keeps the relay's limit, as in the program.
constexpr CallLimits SHORT_LIMITS{900ms, 900ms, 600ms};

void expect_answered_between(const DispatchHarness::Pending& call, double from, double to, const char* what) {
  ASSERT_TRUE(call.answer->has_value()) << what << " was not answered";
  EXPECT_FALSE((*call.answer)->has_value()) << what << " should have failed";
  const double seconds = call.took().count();
  EXPECT_GE(seconds, from) << what;
  EXPECT_LE(seconds, to) << what;
}

TEST(TaskCommands, QuickCallsAnswerAtOnceWhileManySlowOnesAreOpen) {
  SilentServer silent;
  QuickServers quick;
  DispatchHarness h;
  h.app.limits = SHORT_LIMITS;

  std::vector<DispatchHarness::Pending> hung_relays;
  for (int i = 0; i < 32; ++i) hung_relays.push_back(h.start("mihomo_request", relay_args(silent.port())));
  const auto hung_subscription =
      h.start("fetch_subscription_metadata", Json{{"url", "http://127.0.0.1:" + std::to_string(silent.port()) + "/sub"}});
  h.shell.server = {"http", "127.0.0.1:" + std::to_string(silent.port())};
  const auto hung_check = h.start("check_update");
  // Every slow call is under way (a pool that cannot grow would leave most
  // of them waiting for a worker).
  ASSERT_TRUE(silent.accepted(34, 5s)) << "the slow calls did not all reach the server";

  h.shell.server = {"http", quick.host()};
  const auto relay = h.start("mihomo_request", relay_args(quick.server.port()));
  const auto subscription = h.start("fetch_subscription_metadata", Json{{"url", quick.server.url("/sub")}});
  const auto check = h.start("check_update");
  h.wait_for({&relay, &subscription, &check}, 5s);
  for (const auto* call : {&relay, &subscription, &check}) {
    ASSERT_TRUE(call->answer->has_value()) << "a quick call waited behind the slow ones";
    ASSERT_TRUE((*call->answer)->has_value()) << (*call->answer)->error();
    EXPECT_LT(call->took(), 400ms);
  }
  EXPECT_EQ(**relay.answer, R"({"version":"v1"})");
  EXPECT_EQ(**subscription.answer, R"({"nodeCount":2})");
  EXPECT_TRUE((**check.answer)->starts_with(R"({"available":true,)")) << ***check.answer;

  std::vector<const DispatchHarness::Pending*> hung = {&hung_subscription, &hung_check};
  for (const auto& call : hung_relays) hung.push_back(&call);
  h.wait_for(hung, 10s);
  expect_answered_between(hung_check, 0.59, 0.85, "the update check");
  expect_answered_between(hung_subscription, 0.89, 1.25, "the subscription download");
  for (const auto& call : hung_relays) expect_answered_between(call, 0.89, 1.25, "a relay call");
}

// Past the pool's cap the relays wait in line, but the update check and a
// subscription's count (which the page sends one at a time) go ahead of
// them, and a call whose time ran out while it waited says so.
TEST(TaskCommands, PastTheCapTheCallsSentOneAtATimeNeverWaitAndAWaitThatRanOutSaysSo) {
  // Long enough that the calls past the cap are sent well within a tenth of
  // it, even under the sanitizers on a busy machine.
  constexpr CallLimits limits{5000ms, 900ms, 600ms};
  SilentServer silent;
  QuickServers quick;
  DispatchHarness h;
  h.app.limits = limits;
  std::vector<DispatchHarness::Pending> hung_relays;
  std::vector<std::chrono::steady_clock::time_point> sent;
  for (std::size_t i = 0; i < TASK_WORKERS_MAX + 12; ++i) {
    hung_relays.push_back(h.start("mihomo_request", relay_args(silent.port())));
    sent.push_back(std::chrono::steady_clock::now());
  }
  ASSERT_TRUE(silent.accepted(TASK_WORKERS_MAX, 10s)) << "the pool did not grow to its cap";

  h.shell.server = {"http", quick.host()};
  const auto relay = h.start("mihomo_request", relay_args(quick.server.port()));
  const auto subscription = h.start("fetch_subscription_metadata", Json{{"url", quick.server.url("/sub")}});
  const auto check = h.start("check_update");
  h.wait_for({&subscription, &check}, 5s);
  for (const auto* call : {&subscription, &check}) {
    ASSERT_TRUE(call->answer->has_value()) << "a call sent one at a time waited behind the relays";
    ASSERT_TRUE((*call->answer)->has_value()) << (*call->answer)->error();
    EXPECT_LT(call->took(), 400ms);
  }

  std::vector<const DispatchHarness::Pending*> all = {&relay};
  for (const auto& call : hung_relays) all.push_back(&call);
  h.wait_for(all, 20s);
  for (const auto* call : all) {
    ASSERT_TRUE(call->answer->has_value());
    if ((*call->answer)->has_value()) continue;  // the quick relay, where a worker came in time
    const std::string& message = (*call->answer)->error();
    EXPECT_EQ(message.find("Operation timed out after 1 milliseconds"), std::string::npos) << message;
  }
  // No worker is free before the first relay's limit has passed, so a relay
  // past the cap that was sent within a tenth of the limit of the first has
  // less than a tenth of its own left when it gets one: it must say so.
  int must_wait_out = 0;
  for (std::size_t i = TASK_WORKERS_MAX; i < hung_relays.size(); ++i) {
    if (sent[i] - hung_relays[0].started >= limits.controller_request / 10) continue;
    ++must_wait_out;
    ASSERT_FALSE((*hung_relays[i].answer)->has_value()) << "relay " << i;
    EXPECT_EQ((*hung_relays[i].answer)->error(), "等待空闲线程时已用完 5 秒的时限，请求没有发出") << "relay " << i;
  }
  ASSERT_GT(must_wait_out, 0) << "the relays past the cap were sent too slowly to run out of time while they waited";
  if (!(*relay.answer)->has_value()) {
    EXPECT_EQ((*relay.answer)->error(), "等待空闲线程时已用完 5 秒的时限，请求没有发出");
  }
}

// Holds every task until the test lets them run, each on a thread of its own.
class HeldRunner final : public TaskRunner {
 public:
  ~HeldRunner() override {
    for (auto& thread : threads_) thread.join();
  }
  void spawn(std::function<void()> task) override { held_.push_back(std::move(task)); }
  void run_held() {
    for (auto& task : held_) threads_.emplace_back(std::move(task));
    held_.clear();
  }

 private:
  std::vector<std::function<void()>> held_;
  std::vector<std::thread> threads_;
};

struct HeldHarness : DispatchHarness {
  HeldRunner held;
  Application held_app{shell, platform, held, lane, nullptr, SHORT_LIMITS};

  Pending start_held(const std::string& name, Json args = Json::object()) {
    Pending pending;
    auto answer = pending.answer;
    auto answered = pending.answered;
    pending.handled = invoke_handler(held_app, Invocation{name, std::move(args), [answer, answered](Result<std::string> r) {
                                                            *answered = std::chrono::steady_clock::now();
                                                            *answer = std::move(r);
                                                          }});
    return pending;
  }
};

// Held for 500 ms: the update check's 600 ms end 100 ms after it starts, not
// 600 ms after; the relay's 900 ms 400 ms after, not 900 ms after.
TEST(TaskCommands, ATimeLimitCountsFromTheCallsArrivalNotFromItsStart) {
  SilentServer silent;
  HeldHarness h;
  const auto relay = h.start_held("mihomo_request", relay_args(silent.port()));
  h.shell.server = {"http", "127.0.0.1:" + std::to_string(silent.port())};
  const auto check = h.start_held("check_update");
  std::this_thread::sleep_for(500ms);  // as if every worker were busy
  h.held.run_held();
  h.wait_for({&relay, &check}, 10s);
  expect_answered_between(check, 0.59, 0.95, "the update check");
  expect_answered_between(relay, 0.89, 1.25, "the relay call");
}

// The shell belongs to the main thread: a task works with what the shell
// said when its call arrived.
TEST(TaskCommands, TheUpdateCheckAsksTheServerNamedWhenTheCallArrived) {
  QuickServers named;
  TestServer later;
  later.routes.Get(MANIFEST_PATH, [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version":"0.9.0"})", "application/json");
  });
  later.start();
  HeldHarness h;
  h.shell.server = {"http", named.host()};
  const auto check = h.start_held("check_update");
  h.shell.server = {"http", "127.0.0.1:" + std::to_string(later.port())};
  h.held.run_held();
  h.wait_for({&check});
  ASSERT_TRUE(check.answer->has_value());
  ASSERT_TRUE((*check.answer)->has_value()) << (*check.answer)->error();
  EXPECT_NE((**check.answer)->find(R"("version":"0.2.0")"), std::string::npos) << ***check.answer;
}

}  // namespace
}  // namespace veyra
