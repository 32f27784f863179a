// How the program ends with the real core running and the proxy on: on a
// signal from the terminal or the session, when it is killed outright, and
// when its window is closed on a desktop that shows no tray at all.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "driven_program.hpp"
#include "real_core.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

class ExitWindowTest : public DrivenProgramTest {
 protected:
  // Skips (or fails under CI) where the build found no real core.
  void SetUp() override {
    VEYRA_REQUIRE_REAL_CORE(core);
    install_program(core);
  }

  void expect_ended_in_order(pid_t core) {
    EXPECT_EQ(recorded_exit(), "exit 0");
    EXPECT_TRUE(wait_until([&] { return !process_alive(core); }, 5s)) << "the core was left running";
    EXPECT_EQ(proxy_mode(), "'none'");
    EXPECT_EQ(saved_proxy_flag(), false);
  }
};

class EndSignal : public ExitWindowTest, public ::testing::WithParamInterface<int> {};

// Ctrl+C in the terminal, a hang-up, the session's end: the orderly exit.
TEST_P(EndSignal, IsTheOrderlyExit) {
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  ASSERT_EQ(cores().size(), 1u);
  const pid_t core = cores().at(0);
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);

  ASSERT_EQ(kill(program, GetParam()), 0);
  expect_ended_in_order(core);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

// Killed outright, the program cannot clean up: the core must still go with
// it, so the next start finds its ports free and repairs the stale flag.
TEST_F(ExitWindowTest, AKilledProgramLeavesNoCoreAndTheNextStartIsClean) {
  // The user's own settings: a configuration script, and a company proxy
  // kept in the servers for later.
  const auto gsettings = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"gsettings"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env_);
  };
  for (const auto& set : std::vector<std::vector<std::string>>{{"set", "org.gnome.system.proxy.http", "host", "proxy.corp.example"},
                                                               {"set", "org.gnome.system.proxy.http", "port", "3128"},
                                                               {"set", "org.gnome.system.proxy", "mode", "auto"}})
    ASSERT_EQ(gsettings(set).status, 0);
  std::pair<int, int> ports;
  pid_t core = -1;
  {
    WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
    ports = switch_proxy_on(driver);
    ASSERT_EQ(cores().size(), 1u);
    core = cores().at(0);
    const pid_t program = program_pid();
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, SIGKILL), 0);
    EXPECT_EQ(recorded_exit(), "signal 9");
    // Asked while the driver lives: ending it stops its whole process group.
    EXPECT_TRUE(wait_until([&] { return !process_alive(core); }, 5s)) << "the core outlived the killed program";
  }
  EXPECT_TRUE(cores().empty());
  EXPECT_EQ(saved_proxy_flag(), true) << "nobody could record the end";

  fs::remove(exit_status_file());
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  // The page repairs the flag on load: no core runs, so the proxy goes off,
  // back to what the user had before the killed run switched on.
  EXPECT_TRUE(wait_until([&] { return saved_proxy_flag() == false; }, 20s));
  EXPECT_TRUE(wait_until([&] { return proxy_mode() == "'auto'"; }, 10s)) << proxy_mode();
  EXPECT_EQ(lines_of(gsettings({"get", "org.gnome.system.proxy.http", "host"}).out),
            std::vector<std::string>{"'proxy.corp.example'"});
  EXPECT_EQ(lines_of(gsettings({"get", "org.gnome.system.proxy.http", "port"}).out), std::vector<std::string>{"3128"});
  EXPECT_FALSE(fs::exists(app_data_ / "proxy-before-switch-on")) << "the kept settings outlived their repair";
  const auto again =
      driver.invoke("find_available_ports", {{"preferredMixedPort", core_ports_[0]}, {"preferredControllerPort", core_ports_[1]}});
  ASSERT_TRUE(again.at("ok").get<bool>()) << again.dump();
  EXPECT_EQ(again["value"]["mixedPort"].get<int>(), ports.first) << "a port is still taken";
  EXPECT_EQ(again["value"]["controllerPort"].get<int>(), ports.second) << "a port is still taken";
}

// No StatusNotifierWatcher on the bus and no XEmbed tray on the display: a
// hidden window could never come back, so closing it ends the program in order.
TEST_F(ExitWindowTest, WithoutAnyTrayClosingTheWindowIsTheOrderlyExit) {
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  ASSERT_EQ(cores().size(), 1u);
  const pid_t core = cores().at(0);
  const auto main = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(main.has_value());

  desktop_.request_close(main->id);
  expect_ended_in_order(core);
}

}  // namespace
}  // namespace veyra::window_testing
