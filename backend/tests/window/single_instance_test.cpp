#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "driven_program.hpp"
#include "harness.hpp"
#include "real_core.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {
namespace {

// A session bus that cannot be reached: the guard must hold without one.
const Env NO_BUS = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veyra-test-bus"}};

struct Starts {
  const char* name;
  bool first_has_bus;
  bool second_has_bus;
};

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class SingleInstance : public ::testing::TestWithParam<Starts> {};

// The shipped program: a second start hands over and ends with 0 before it
// shows anything of its own; the running instance's window comes back from
// hidden, and comes forward from under other windows.
TEST_P(SingleInstance, ASecondStartEndsWithZeroAndBringsTheWindowForward) {
  const auto starts = GetParam();
  Desktop desktop;
  // A tray to keep the hidden program reachable (without one, closing ends it).
  Process tray = start_system_tray(desktop);
  Process first = desktop.start({VEYRA_PROGRAM}, starts.first_has_bus ? Env{} : NO_BUS);
  const auto window = desktop.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  ASSERT_FALSE(wait_for_tray_icon(desktop).empty());

  // Closing only hides the window; the program keeps running in the tray.
  desktop.request_close(window->id);
  ASSERT_TRUE(desktop.wait_for_window("Veyra", false).has_value());
  EXPECT_TRUE(first.running());

  Process second = desktop.start({VEYRA_PROGRAM, "--from-test"}, starts.second_has_bus ? Env{} : NO_BUS);
  EXPECT_EQ(second.wait_for(45s), 0);
  const auto shown = desktop.wait_for_window("Veyra", true);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->id, window->id);
  EXPECT_EQ(desktop.windows("Veyra").size(), 1u);

  // Under another window: a further start raises it above that one.
  const unsigned long cover = desktop.cover_screen(1920, 1080);
  const auto position = [&](unsigned long id) {
    const auto order = desktop.stacking_order();
    return std::find(order.begin(), order.end(), id) - order.begin();
  };
  ASSERT_LT(position(window->id), position(cover));
  Process third = desktop.start({VEYRA_PROGRAM}, starts.second_has_bus ? Env{} : NO_BUS);
  EXPECT_EQ(third.wait_for(45s), 0);
  EXPECT_TRUE(wait_until([&] { return position(window->id) > position(cover); }, 10s));
  EXPECT_EQ(desktop.windows("Veyra").size(), 1u);
  EXPECT_TRUE(first.running());
}

INSTANTIATE_TEST_SUITE_P(Buses, SingleInstance,
                         ::testing::Values(Starts{"BothOnTheBus", true, true}, Starts{"NeitherOnABus", false, false},
                                           Starts{"OnlyTheFirstOnTheBus", true, false},
                                           Starts{"OnlyTheSecondOnTheBus", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A first instance that is stopped (SIGSTOP) or hung never takes the hand-over:
// a second start gives up within a few seconds, says why, and shows nothing.
TEST_P(SingleInstance, ASecondStartGivesUpSoonOnAnInstanceThatDoesNotAnswer) {
  const auto starts = GetParam();
  Desktop desktop;
  Process first = desktop.start({VEYRA_PROGRAM}, starts.first_has_bus ? Env{} : NO_BUS);
  ASSERT_TRUE(desktop.wait_for_window("Veyra").has_value());
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);

  const auto log = desktop.log_path("second");
  Env env = desktop.env();
  if (!starts.second_has_bus) env.insert_or_assign("DBUS_SESSION_BUS_ADDRESS", NO_BUS.at("DBUS_SESSION_BUS_ADDRESS"));
  // The time measured is the hand-over's: the accessibility bus, which GTK
  // may wait for at start-up on a busy machine, stays out of it.
  env.insert_or_assign("NO_AT_BRIDGE", "1");
  const auto began = std::chrono::steady_clock::now();
  Process second({VEYRA_PROGRAM}, env, log);
  const auto status = second.wait_for(60s);
  const auto took = std::chrono::steady_clock::now() - began;
  ::kill(first.pid(), SIGCONT);
  EXPECT_EQ(status, 101);
  EXPECT_LT(took, 15s) << "the second start waited " << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  const auto said = file_lines(log);
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& line) {
    return line.find("Veyra is already running but does not answer") != std::string::npos;
  })) << ::testing::PrintToString(said);
  EXPECT_EQ(desktop.windows("Veyra").size(), 1u) << "the second start showed a window";
  EXPECT_TRUE(first.running());
}

TEST(StartUp, WithoutADisplayItEndsWith101AndOneLine) {
  Desktop desktop;
  const auto log = desktop.log_path("no-display");
  Env env = desktop.env();
  env.erase("DISPLAY");
  Process program({VEYRA_PROGRAM}, env, log);
  EXPECT_EQ(program.wait_for(20s), 101);
  EXPECT_EQ(file_lines(log), (std::vector<std::string>{"error while running the application: cannot open the display"}));
}

}  // namespace
}  // namespace veyra::window_testing

namespace veyra::window_testing {
namespace {

// The desktop may ask the running instance over the bus to come forward
// (as a launcher does for an application it knows is running).
TEST(BusActivation, BringsTheWindowBack) {
  Desktop desktop;
  Process tray = start_system_tray(desktop);
  Process app = desktop.start({VEYRA_PROGRAM});
  const auto window = desktop.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  ASSERT_FALSE(wait_for_tray_icon(desktop).empty());
  desktop.request_close(window->id);
  ASSERT_TRUE(desktop.wait_for_window("Veyra", false).has_value());
  Process activate = desktop.start({"gdbus", "call", "--session", "--dest", "com.veyra.desktop", "--object-path",
                                    "/com/veyra/desktop", "--method", "org.freedesktop.Application.Activate", "{}"});
  EXPECT_EQ(activate.wait_for(45s), 0);
  EXPECT_TRUE(desktop.wait_for_window("Veyra", true).has_value());
  EXPECT_EQ(desktop.windows("Veyra").size(), 1u);
}

}  // namespace
}  // namespace veyra::window_testing

namespace veyra::window_testing {
namespace {

// Another session of the same user (a runtime folder and a session bus of
// its own) over the same data folder: a second program there would read and
// write the first one's state and switch its proxy off under it.
class OneProgramPerDataFolder : public DrivenProgramTest {
 protected:
  void SetUp() override {
    VEYRA_REQUIRE_REAL_CORE(core);
    install_program(core);
  }

  Env other_session() {
    const auto root = desktop_.home() / "other-session";
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    const auto socket = root / "bus";
    bus_ = desktop_.start({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket.string()});
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(socket); }, 10s)) << "no second session bus";
    Env env = env_;
    env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket.string();
    return env;
  }

  Process bus_;
};

TEST_F(OneProgramPerDataFolder, AStartInAnotherSessionHandsOverAndLeavesTheProxyOn) {
  Process tray = start_system_tray(desktop_);
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  const auto window = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  ASSERT_FALSE(wait_for_tray_icon(desktop_).empty());
  desktop_.request_close(window->id);
  ASSERT_TRUE(desktop_.wait_for_window("Veyra", false).has_value());

  Process second = desktop_.start({VEYRA_PROGRAM}, other_session());
  EXPECT_EQ(second.wait_for(45s), 0);
  EXPECT_TRUE(desktop_.wait_for_window("Veyra", true).has_value()) << "the running program's window did not come back";
  EXPECT_EQ(desktop_.windows("Veyra").size(), 1u);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(proxy_mode(), "'manual'");
  EXPECT_EQ(saved_proxy_flag(), true);
  EXPECT_EQ(cores().size(), 1u);
  EXPECT_EQ(driver.invoke("core_status").value("value", false), true);
}

TEST_F(OneProgramPerDataFolder, AStartInAnotherSessionGivesUpSoonOnAStoppedProgram) {
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  const pid_t first = program_pid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGSTOP), 0);

  const auto log = desktop_.log_path("second");
  Env env = desktop_.env();
  for (const auto& [key, value] : other_session()) env[key] = value;
  const auto began = std::chrono::steady_clock::now();
  Process second({VEYRA_PROGRAM}, env, log);
  const auto status = second.wait_for(60s);
  const auto took = std::chrono::steady_clock::now() - began;
  ::kill(first, SIGCONT);
  EXPECT_EQ(status, 101);
  EXPECT_LT(took, 15s);
  const auto said = file_lines(log);
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& line) {
    return line.find("Veyra is already running but does not answer") != std::string::npos;
  })) << ::testing::PrintToString(said);
  EXPECT_EQ(proxy_mode(), "'manual'");
  EXPECT_EQ(saved_proxy_flag(), true);
}

}  // namespace
}  // namespace veyra::window_testing
