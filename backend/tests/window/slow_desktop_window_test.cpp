// The desktop's settings service slow or hung under a switch-on: the test
// build runs a stand-in `gsettings` (the real one behind a pause, or one that
// never ends) in the system's place. The window keeps answering while the
// switch waits, the tray menu opens, and the switch fails at its limit with
// the core stopped and the user's settings as they were.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "child_process.hpp"
#include "driven_program.hpp"
#include "harness.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

struct SlowTool {
  const char* name;
  const char* body;                       // the stand-in's script, before it goes on to the real tool
  const char* failure;                    // the start's rejection ends with this
  std::chrono::milliseconds fails_after;  // at the earliest
  std::chrono::milliseconds fails_before;
};

const SlowTool SLOW_TOOLS[] = {
    // Every run is ended at the run's limit: the first read already.
    {"Hung", "while :; do sleep 1; done", "gsettings 运行超过 5 秒，已被终止", 5s, 8s},
    // Each run takes 1.5 s: the switch runs out of its 10 s at the seventh,
    // and putting back the four keys it changed takes 6 s more.
    {"Slow", "sleep 1.5", "切换超过 10 秒，gsettings 已被终止", 10s, 24s},
};

void PrintTo(const SlowTool& tool, std::ostream* out) { *out << tool.name; }

const std::vector<std::pair<std::string, std::string>> PROXY_KEYS = {
    {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy.http", "host"},  {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"}, {"org.gnome.system.proxy.https", "port"}, {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
};

class SlowDesktopWindowTest : public DrivenProgramTest, public ::testing::WithParamInterface<SlowTool> {
 protected:
  void SetUp() override {
    tray_ = start_system_tray(desktop_);
    install_program(VEYRA_STAND_IN_CORE);
  }
  // The program is killed at the test's end, maybe in the middle of a run of
  // the stand-in, which then loops on with no one to end it.
  void TearDown() override {
    DrivenProgramTest::TearDown();
    for (const pid_t pid : processes_with_argument((desktop_.home() / "tools" / "gsettings").string())) kill(-pid, SIGKILL);
  }

  fs::path stand_in_tool(const std::string& body) const {
    const auto tool = desktop_.home() / "tools" / "gsettings";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\n" << body << "\nexec /usr/bin/gsettings \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
  }

  // Every key of the switch as the real tool reads it.
  std::vector<std::string> proxy_keys() const {
    std::vector<std::string> values;
    for (const auto& [schema, key] : PROXY_KEYS) {
      const auto run = run_program({"/usr/bin/gsettings", "get", schema, key}, env_);
      values.push_back(run.status == 0 ? lines_of(run.out).at(0) : "gsettings failed");
    }
    return values;
  }

  // How long app_version takes from the page's call to its answer, in ms.
  double app_version_ms(WebDriver& driver) {
    const Json took = driver.execute_async(R"(
      const done = arguments[arguments.length - 1];
      const id = 2000000 + Math.floor(Math.random() * 1000000);
      const sent = performance.now();
      window.addEventListener('veyra-reply', function answer(event) {
        const reply = JSON.parse(event.detail);
        if (reply.id !== id) return;
        window.removeEventListener('veyra-reply', answer);
        done(reply.ok ? performance.now() - sent : -1);
      });
      window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify({ id, cmd: 'app_version', args: {} }) }));
    )");
    return took.get<double>();
  }

  // A proxy of the user's own, kept for later.
  void set_user_proxy() const {
    for (const auto& [schema, key] : PROXY_KEYS) {
      const std::string value = key == "mode" ? "none" : key == "host" ? "proxy.corp.example" : "3128";
      ASSERT_EQ(run_program({"/usr/bin/gsettings", "set", schema, key, value}, env_).status, 0) << schema << " " << key;
    }
  }

  // The test build with `tool` in the system's `gsettings` place.
  std::unique_ptr<WebDriver> drive_with(const fs::path& tool) {
    Env env = driven_env();
    env["VEYRA_TEST_GSETTINGS"] = tool.string();
    return std::make_unique<WebDriver>(desktop_, VEYRA_EXIT_STATUS_RECORDER, env);
  }

  // Sends start_proxy without waiting; its answer lands in
  // window.veyraStartAnswer. Returns once the switch waits on `tool`.
  void start_switch_on(WebDriver& driver, const fs::path& tool) {
    const int mixed = core_ports_[0];
    const int controller = core_ports_[1];
    const std::string config = "mixed-port: " + std::to_string(mixed) +
                               "\nexternal-controller: 127.0.0.1:" + std::to_string(controller) + "\nsecret: \"slow-desktop\"\n";
    driver.execute(
        R"(
    const [args] = arguments;
    window.veyraStartAnswer = null;
    const sent = performance.now();
    window.addEventListener('veyra-reply', function answer(event) {
      const reply = JSON.parse(event.detail);
      if (reply.id !== 31) return;
      window.removeEventListener('veyra-reply', answer);
      window.veyraStartAnswer = { ok: reply.ok, value: reply.value, took: performance.now() - sent };
    });
    window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify({ id: 31, cmd: 'start_proxy', args }) }));
  )",
        Json::array({Json{{"config", config}, {"mixedPort", mixed}, {"controllerPort", controller}, {"secret", "slow-desktop"}}}));
    // The core is up and the switch is waiting on the stand-in.
    ASSERT_TRUE(wait_until([&] { return cores().size() == 1 && !processes_with_argument(tool.string()).empty(); }, 10s))
        << "the switch never reached the desktop's tool";
  }

  Process tray_;
};

TEST_P(SlowDesktopWindowTest, TheWindowAnswersWhileTheSwitchWaitsAndTheSwitchFailsAtItsLimitWithEverythingPutBack) {
  const SlowTool& slow = GetParam();
  set_user_proxy();
  const auto before = proxy_keys();
  const auto tool = stand_in_tool(slow.body);
  const auto driven = drive_with(tool);
  WebDriver& driver = *driven;
  const std::string icon = wait_for_tray_icon(desktop_);
  ASSERT_FALSE(icon.empty());
  start_switch_on(driver, tool);

  double slowest = 0;
  for (int i = 0; i < 5; ++i) slowest = std::max(slowest, app_version_ms(driver));
  EXPECT_GE(slowest, 0) << "app_version failed";
  EXPECT_LT(slowest, 100) << "app_version waited behind the switch";
  click(desktop_, icon, 3);
  std::optional<std::string> menu;
  EXPECT_TRUE(wait_until([&] { return (menu = open_popup_menu(desktop_)).has_value(); }, 5s))
      << "the tray menu did not open while the switch waited";
  xdotool(desktop_, {"key", "Escape"});

  Json answer;
  ASSERT_TRUE(wait_until([&] { return !(answer = driver.execute("return window.veyraStartAnswer;")).is_null(); }, 40s))
      << "start_proxy never answered";
  EXPECT_FALSE(answer.at("ok").get<bool>()) << answer.dump();
  EXPECT_TRUE(answer.at("value").get<std::string>().ends_with(slow.failure)) << answer.dump();
  const auto took = std::chrono::milliseconds(static_cast<long long>(answer.at("took").get<double>()));
  EXPECT_GE(took, slow.fails_after) << answer.dump();
  EXPECT_LT(took, slow.fails_before) << answer.dump();

  EXPECT_TRUE(cores().empty()) << "the failed switch left its core running";
  EXPECT_NE(saved_proxy_flag(), true);
  EXPECT_EQ(proxy_keys(), before);
  EXPECT_TRUE(processes_with_argument(tool.string()).empty()) << "a run of the tool outlived its limit";
  EXPECT_TRUE(program_pid() > 0) << "the program ended";
}

// "退出" while a switch-on waits on a hung service: the window goes at once,
// the exit runs behind the switch, and the program ends within the two's
// limits with the core stopped and the user's settings as they were.
class SlowDesktopExitTest : public SlowDesktopWindowTest {};

TEST_F(SlowDesktopExitTest, AnExitDuringASwitchOnEndsTheProgramWithinItsLimitsWithEverythingPutBack) {
  set_user_proxy();
  const auto before = proxy_keys();
  const auto tool = stand_in_tool(SLOW_TOOLS[0].body);
  const auto driven = drive_with(tool);
  const std::string icon = wait_for_tray_icon(desktop_);
  ASSERT_FALSE(icon.empty());
  start_switch_on(*driven, tool);

  click(desktop_, icon, 3);
  std::optional<std::string> menu;
  ASSERT_TRUE(wait_until([&] { return (menu = open_popup_menu(desktop_)).has_value(); }, 5s));
  choose_menu_item(desktop_, *menu, 1, 2);
  const auto chosen = std::chrono::steady_clock::now();
  EXPECT_TRUE(main_window_mapped(false)) << "the window stayed while the exit waited";
  // The switch's run limit, then the exit's own switch-off at most one more.
  const auto status = recorded_exit(30s);
  const auto took = std::chrono::steady_clock::now() - chosen;
  EXPECT_EQ(status, "exit 0");
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(cores().empty()) << "the core outlived the exit";
  EXPECT_EQ(proxy_keys(), before);
  EXPECT_NE(saved_proxy_flag(), true);
  EXPECT_TRUE(processes_with_argument(tool.string()).empty()) << "a run of the tool outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Tools, SlowDesktopWindowTest, ::testing::ValuesIn(SLOW_TOOLS),
                         [](const ::testing::TestParamInfo<SlowTool>& tool_info) { return std::string(tool_info.param.name); });

}  // namespace
}  // namespace veyra::window_testing
