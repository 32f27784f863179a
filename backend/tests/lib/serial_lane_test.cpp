// The lane: work in call order off the calling thread, closed behind the
// exit; and the dispatcher's use of it, with the main thread free meanwhile.
#include "serial_lane.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands.hpp"
#include "dispatch_harness.hpp"
#include "fake_platform.hpp"
#include "records.hpp"
#include "temp_folder.hpp"
#include "tray.hpp"

namespace veyra {
namespace {

using namespace std::chrono_literals;

// Held shut until the test opens it; counts who waits at it.
class LaneGate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Wakes the waiters with the lock held: one of them may destroy the gate
  // as soon as it returns.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_for_waiter(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(SerialLane, RunsEachPieceInCallOrderOneAtATimeOffTheCallersThread) {
  std::mutex mutex;
  std::vector<int> order;
  int running = 0;
  bool overlapped = false;
  bool on_caller = false;
  const auto caller = std::this_thread::get_id();
  {
    SerialLane lane;
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(lane.post([&, i] {
        {
          std::lock_guard lock(mutex);
          overlapped = overlapped || ++running > 1;
          on_caller = on_caller || std::this_thread::get_id() == caller;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(mutex);
        --running;
        order.push_back(i);
      }));
    // The last piece: stopping then drops nothing still needed.
    LaneGate done;
    ASSERT_TRUE(lane.post([&] { done.open(); }));
    done.wait();
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_caller);
}

TEST(SerialLane, TheLastPieceClosesTheLaneBehindIt) {
  SerialLane lane;
  LaneGate gate;
  std::vector<std::string> ran;
  ASSERT_TRUE(lane.post([&] { gate.wait(); }));
  LaneGate done;
  ASSERT_TRUE(lane.post([&] { ran.emplace_back("before"); }));
  ASSERT_TRUE(lane.post_last([&] {
    ran.emplace_back("last");
    done.open();
  }));
  EXPECT_FALSE(lane.post([&] { ran.emplace_back("after"); }));
  EXPECT_FALSE(lane.post_last([&] { ran.emplace_back("another last"); }));
  gate.open();
  done.wait();
  lane.stop();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "last"}));
}

TEST(SerialLane, StoppingFinishesThePieceUnderWayAndDropsTheRestUnrun) {
  auto lane = std::make_unique<SerialLane>();
  LaneGate gate;
  bool first_done = false;
  bool second_ran = false;
  auto witness = std::make_shared<int>(0);
  ASSERT_TRUE(lane->post([&] {
    gate.wait();
    first_done = true;
  }));
  ASSERT_TRUE(lane->post([&second_ran, witness] { second_ran = true; }));
  ASSERT_TRUE(gate.wait_for_waiter());
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  lane->stop();
  opener.join();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  EXPECT_EQ(witness.use_count(), 1) << "the dropped piece is released";
  EXPECT_FALSE(lane->post([] {}));
}

// A resolver whose application-data folder answers only once the gate opens,
// as a state file on a slow or hung file system would.
class GatedPaths final : public PathResolver {
 public:
  explicit GatedPaths(std::filesystem::path data) : data_(std::move(data)) {}
  LaneGate gate;
  Result<std::filesystem::path> app_data_dir() override {
    gate.wait();
    return data_;
  }
  Result<std::filesystem::path> resource_dir() override { return data_ / "resources"; }

 private:
  std::filesystem::path data_;
};

struct LaneHarness : testing::DispatchHarness {
  testing::TempFolder temp;
  GatedPaths paths{temp.path()};
  testing::CountingUuids uuids;
  LaneHarness() {
    platform.paths = &paths;
    platform.uuids = &uuids;
  }
};

Json saved_state_args(const std::string& node) {
  PersistedState state;
  state.settings.selected_node_name = node;
  state.settings.controller_secret = "k";
  return Json{{"state", Json::parse(*write_compact_json(persisted_state_json(state)))}};
}

// While the state file hangs, the call that reads it waits on the lane and
// the main thread still answers at once; the calls behind it answer in the
// order they came, each seeing what the one before it wrote.
TEST(LaneCommands, WaitOffTheMainThreadAndAnswerInCallOrder) {
  LaneHarness h;
  const auto first_save = h.start("save_state", saved_state_args("one"));
  const auto load = h.start("load_state");
  const auto second_save = h.start("save_state", saved_state_args("two"));
  const auto second_load = h.start("load_state");
  ASSERT_TRUE(first_save.handled && load.handled && second_save.handled && second_load.handled);
  ASSERT_TRUE(h.paths.gate.wait_for_waiter());

  const auto version = h.start("app_version");
  ASSERT_TRUE(version.answer->has_value()) << "app_version waited behind the lane";
  EXPECT_TRUE(version.answer->value().has_value());
  h.shell.drain_main();
  EXPECT_FALSE(first_save.answer->has_value());

  h.paths.gate.open();
  h.wait_for({&first_save, &load, &second_save, &second_load});
  for (const auto* call : {&first_save, &load, &second_save, &second_load}) {
    ASSERT_TRUE(call->answer->has_value());
    ASSERT_TRUE(call->answer->value().has_value()) << call->answer->value().error();
  }
  EXPECT_LE(*first_save.answered, *load.answered);
  EXPECT_LE(*load.answered, *second_save.answered);
  EXPECT_LE(*second_save.answered, *second_load.answered);
  EXPECT_EQ(read_persisted_state(load.answer->value().value())->settings.selected_node_name, "one");
  EXPECT_EQ(read_persisted_state(second_load.answer->value().value())->settings.selected_node_name, "two");
}

// The exit waits for the lane's call under way, and no call behind it runs:
// those are answered at once with the exit's text.
TEST(LaneCommands, TheExitRunsBehindTheCallUnderWayAndRefusesTheOnesAfterIt) {
  LaneHarness h;
  auto main = std::make_shared<testing::FakeWindow>();
  h.shell.windows["main"] = main;
  const auto save = h.start("save_state", saved_state_args("kept"));
  ASSERT_TRUE(h.paths.gate.wait_for_waiter());
  exit_app(h.app);
  EXPECT_EQ(main->calls, std::vector<std::string>{"hide"}) << "the window goes at once";
  const auto late = h.start("save_state", saved_state_args("late"));
  ASSERT_TRUE(late.answer->has_value());
  EXPECT_EQ(late.answer->value().error(), PROGRAM_EXITING);
  h.shell.drain_main();
  EXPECT_TRUE(h.shell.exit_requests.empty()) << "the exit ran before the call under way ended";

  h.paths.gate.open();
  ASSERT_TRUE(h.shell.drain_until([&] { return !h.shell.exit_requests.empty(); }));
  ASSERT_TRUE(save.answer->has_value());
  EXPECT_TRUE(save.answer->value().has_value());
  EXPECT_EQ(h.shell.exit_requests, std::vector<int>{0});
  const auto state = read_persisted_state(testing::read_file(h.temp.path() / "state.json"));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->settings.selected_node_name, "kept");
}

}  // namespace
}  // namespace veyra
