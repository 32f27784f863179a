/*
 * Tests the port search behind the find_available_ports command. find_available_port asks a
 * PortProbe about one port after another; find_available_ports runs that search once for the mixed
 * port and once for the controller port. The command reads both preferences from JSON and answers
 * with the record or the search message. FakeProbe stands in for the system: it answers from a set
 * of taken ports and logs each port asked, so the tests can check which ports were probed, in what
 * order and how many times.
 */
#include "ports.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.hpp"
#include "fake_shell.hpp"
#include "serial_lane.hpp"
#include "task_runner.hpp"

namespace veyra {
namespace {

// Answers from a set of taken ports and records every port it was asked about.
class FakeProbe final : public PortProbe {
 public:
  // taken holds 32-bit values, the type range() builds. tried grows by one per probe, in call
  // order, with the port finally found included.
  std::set<std::uint32_t> taken;
  std::vector<std::uint32_t> tried;
  bool can_listen(std::uint16_t port) override {
    tried.push_back(port);
    return !taken.contains(port);
  }
};

// Half-open: range(7890, 7990) holds the 100 ports 7890 to 7989.
std::set<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::set<std::uint32_t> ports;
  for (auto p = from; p < to; ++p) ports.insert(p);
  return ports;
}

// found is empty when the search must fail; first_tried is checked only when tries is above zero.
struct SearchCase {
  const char* name;
  std::uint16_t start;
  std::set<std::uint32_t> taken;
  std::optional<std::uint16_t> found;
  std::uint32_t first_tried;
  std::size_t tries;
};

// The span is 100 ports from the start, cut short below 65535. From 65500 only 65500..65534 are
// asked, 35 probes, and a start of 65535 asks nothing. A start of 0 begins at 1 but the span still
// ends at 99, so 99 probes.
TEST(FindAvailablePort, SearchesUpwardWithinTheSpan) {
  const SearchCase cases[] = {
      {"free start", 7890, {}, 7890, 7890, 1},
      {"start taken", 7890, {7890}, 7891, 7890, 2},
      {"all but the last taken", 7890, range(7890, 7989), 7989, 7890, 100},
      {"all 100 taken", 7890, range(7890, 7990), std::nullopt, 7890, 100},
      {"near the top", 65500, range(65500, 65535), std::nullopt, 65500, 35},
      {"last port before 65535", 65500, range(65500, 65534), 65534, 65500, 35},
      {"65535 is never tried", 65535, {}, std::nullopt, 0, 0},
      {"zero is never tried", 0, {}, 1, 1, 1},
      {"zero: the span still ends at 100", 0, range(1, 100), std::nullopt, 1, 99},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    probe.taken = c.taken;
    const auto port = find_available_port(probe, c.start);
    ASSERT_EQ(port.has_value(), c.found.has_value()) << c.name;
    if (c.found) {
      EXPECT_EQ(*port, *c.found) << c.name;
    } else {
      // The message names the start port as passed, 0 and 65535 included.
      EXPECT_EQ(port.error(), "未找到可用端口，起始端口：" + std::to_string(c.start)) << c.name;
    }
    ASSERT_EQ(probe.tried.size(), c.tries) << c.name;
    if (c.tries > 0) {
      EXPECT_EQ(probe.tried.front(), c.first_tried) << c.name;
      // Probes go strictly upward by one and never reach 65535.
      for (std::size_t i = 1; i < probe.tried.size(); ++i) EXPECT_EQ(probe.tried[i], probe.tried[i - 1] + 1) << c.name;
      EXPECT_LT(probe.tried.back(), 65535u) << c.name;
    }
  }
}

// 7890 taken moves the mixed port to 7891; 9090 and 9091 taken move the controller to 9092. The
// JSON record uses the keys mixedPort and controllerPort.
TEST(FindAvailablePorts, TwoIndependentSearches) {
  FakeProbe probe;
  probe.taken = {7890, 9090, 9091};
  const auto ports = find_available_ports(probe, 7890, 9090);
  ASSERT_TRUE(ports.has_value()) << ports.error();
  EXPECT_EQ(ports->mixed_port, 7891);
  EXPECT_EQ(ports->controller_port, 9092);
  EXPECT_EQ(*write_compact_json(available_ports_json(*ports)), R"({"mixedPort":7891,"controllerPort":9092})");

  // The two searches do not exclude each other: equal preferences on a probe with nothing taken
  // give 9090 for both.
  FakeProbe same;
  const auto equal = find_available_ports(same, 9090, 9090);
  ASSERT_TRUE(equal.has_value());
  EXPECT_EQ(equal->mixed_port, 9090);
  EXPECT_EQ(equal->controller_port, 9090);
}

// A saved port of 0 is no preference, never the port the desktop is pointed at.
TEST(FindAvailablePorts, APreferenceOfZeroSearchesFromTheDefault) {
  struct Case {
    const char* name;
    std::uint16_t mixed, controller;
    std::set<std::uint32_t> taken;
    std::uint16_t found_mixed, found_controller;
  };
  // The defaults seen here are 7890 for the mixed port and 9090 for the controller. A nonzero
  // preference such as 9095 or 7000 is searched from as given.
  const Case cases[] = {
      {"both none", 0, 0, {}, 7890, 9090},
      {"mixed none, its default taken", 0, 9095, {7890}, 7891, 9095},
      {"controller none", 7000, 0, {}, 7000, 9090},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    probe.taken = c.taken;
    const auto ports = find_available_ports(probe, c.mixed, c.controller);
    ASSERT_TRUE(ports.has_value()) << c.name << ": " << ports.error();
    EXPECT_EQ(ports->mixed_port, c.found_mixed) << c.name;
    EXPECT_EQ(ports->controller_port, c.found_controller) << c.name;
    // Port 0 itself is never handed to the probe.
    EXPECT_EQ(std::count(probe.tried.begin(), probe.tried.end(), 0u), 0) << c.name;
  }
}

// With 7890..7989 all taken, the mixed search fails after its 100 probes and the controller is
// never probed, so the error names 7890.
TEST(FindAvailablePorts, AFailedMixedSearchSkipsTheController) {
  FakeProbe probe;
  probe.taken = range(7890, 7990);
  const auto ports = find_available_ports(probe, 7890, 9090);
  ASSERT_FALSE(ports.has_value());
  EXPECT_EQ(ports.error(), "未找到可用端口，起始端口：7890");
  EXPECT_EQ(probe.tried.size(), 100u);

  FakeProbe controller_fails;
  // Here the mixed search succeeds at once, and the controller search, starting at 65535, fails
  // without a probe.
  const auto late = find_available_ports(controller_fails, 7890, 65535);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "未找到可用端口，起始端口：65535");
}

TEST(FindAvailablePortsCommand, AnswersTheRecordOrTheSearchMessage) {
  struct Case {
    const char* args;
    bool ok;
    const char* answer;
  };
  // The unknown key extra is ignored, and 7890 is taken so the answer moves to 7891. 8000..8099
  // are all taken, so a start at 8000 fails. A missing key and a value above the 16-bit range are
  // refused with their own messages.
  const Case cases[] = {
      {R"({"preferredMixedPort":7890,"preferredControllerPort":9090,"extra":1})", true,
       R"({"mixedPort":7891,"controllerPort":9090})"},
      {R"({"preferredMixedPort":8000,"preferredControllerPort":9090})", false, "未找到可用端口，起始端口：8000"},
      {R"({"preferredControllerPort":9090})", false, "command find_available_ports missing required key preferredMixedPort"},
      {R"({"preferredMixedPort":7890,"preferredControllerPort":65536})", false,
       "invalid args `preferredControllerPort` for command `find_available_ports`: invalid value: integer `65536`, expected u16"},
  };
  for (const auto& c : cases) {
    testing::FakeShell shell;
    FakeProbe probe;
    probe.taken = {7890};
    probe.taken.merge(range(8000, 8100));
    Platform platform;
    platform.port_probe = &probe;
    // The application is assembled with a one-thread pool and a serial lane; the reply arrives
    // through the invocation's callback.
    ThreadPool tasks{1};
    SerialLane lane;
    Application app{shell, platform, tasks, lane};
    std::optional<Result<std::string>> reply;
    ASSERT_TRUE(invoke_handler(
        app, Invocation{"find_available_ports", Json::parse(c.args), [&](Result<std::string> r) { reply = std::move(r); }}));
    ASSERT_TRUE(reply.has_value()) << "a synchronous command answers before it returns";
    ASSERT_EQ(reply->has_value(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? **reply : reply->error(), c.answer) << c.args;
    // Only search failures check the probe count: 100 means the 8000 span was exhausted and the
    // controller search never ran.
    if (!c.ok && std::string(c.answer).starts_with("未找到")) {
      EXPECT_EQ(probe.tried.size(), 100u) << "no search for the controller after the mixed port failed";
    }
  }
}

}  // namespace
}  // namespace veyra
