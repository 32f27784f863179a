// The real program in an XEmbed system tray (trayer) under Xvfb, clicked with
// xdotool: the tray icon toggles the window, its menu ends the program in
// order, and closing the window only hides it. The desktop's proxy settings
// are GSettings in a key file under the test's own configuration folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "harness.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One desktop with a tray, the program's folder (the program beside the
// stand-in core, where it looks for the core) and the proxy settings.
class TrayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = desktop_.env();
    env_["GSETTINGS_BACKEND"] = "keyfile";
    tray_ = start_system_tray(desktop_);

    program_dir_ = desktop_.home() / "program";
    fs::create_directories(program_dir_);
    fs::copy_file(VEYRA_AUTOMATION_PROGRAM, program_dir_ / "veyra-automation");
    fs::copy_file(VEYRA_STAND_IN_CORE, program_dir_ / "mihomo");
    app_data_ = desktop_.home() / ".local/share/com.veyra.desktop";
  }

  void TearDown() override {
    // The stand-in core outlives the program here, as the real one does; a
    // failed test must not leave it behind.
    for (const pid_t pid : processes_with_argument(core_config().string())) kill(pid, SIGKILL);
  }

  std::string proxy_mode() const {
    const auto run = run_program({"gsettings", "get", "org.gnome.system.proxy", "mode"}, env_);
    return run.status == 0 ? lines_of(run.out).at(0) : "gsettings failed";
  }

  fs::path core_config() const { return app_data_ / "mihomo" / "config.yaml"; }
  std::vector<pid_t> cores() const { return processes_with_argument(core_config().string()); }

  std::optional<bool> saved_proxy_flag() const {
    const auto state = Json::parse(read_text(app_data_ / "state.json"), nullptr, false);
    if (!state.is_object() || !state.contains("settings")) return std::nullopt;
    const auto& flag = state["settings"]["systemProxyEnabled"];
    if (!flag.is_boolean()) return std::nullopt;
    return flag.get<bool>();
  }

  // The tray icon's window once the tray shows it.
  std::string wait_for_icon() const {
    std::string icon;
    wait_until(
        [&] {
          const auto icons = xdotool(desktop_, {"search", "--onlyvisible", "--class", "^veyra-tray$"});
          if (icons.size() == 1) icon = icons[0];
          return !icon.empty();
        },
        20s);
    return icon;
  }

  // The open popup menu, if one is shown; only the program opens menus here.
  // (Its class follows the program's file name, which differs between builds.)
  std::optional<std::string> open_menu() const {
    for (const auto& window : xdotool(desktop_, {"search", "--onlyvisible", "--classname", "."})) {
      if (window_type(desktop_, window) == "_NET_WM_WINDOW_TYPE_POPUP_MENU") return window;
    }
    return std::nullopt;
  }
  std::optional<std::string> wait_for_menu() const {
    std::optional<std::string> menu;
    wait_until([&] { return (menu = open_menu()).has_value(); }, 10s);
    return menu;
  }

  bool main_window_mapped(bool mapped) const { return desktop_.wait_for_window("Veyra", mapped, 30s).has_value(); }

  // Starts the stand-in core through the page's bridge, as the page's switch does.
  void switch_proxy_on(WebDriver& driver) {
    const auto ports = driver.invoke("find_available_ports", {{"preferredMixedPort", 27890}, {"preferredControllerPort", 29090}});
    ASSERT_TRUE(ports.at("ok").get<bool>()) << ports.dump();
    const int mixed = ports["value"]["mixedPort"].get<int>();
    const int controller = ports["value"]["controllerPort"].get<int>();
    const std::string config = "mixed-port: " + std::to_string(mixed) + "\nexternal-controller: 127.0.0.1:" +
                               std::to_string(controller) + "\nsecret: \"tray-test\"\n";
    const auto started = driver.invoke(
        "start_proxy", {{"config", config}, {"mixedPort", mixed}, {"controllerPort", controller}, {"secret", "tray-test"}});
    ASSERT_TRUE(started.at("ok").get<bool>()) << started.dump();
    ASSERT_EQ(cores().size(), 1u);
    ASSERT_EQ(proxy_mode(), "'manual'");
    ASSERT_EQ(saved_proxy_flag(), true);
  }

  // The test build under WebDriver, run through the exit-status recorder.
  Env driven_env() const {
    return {{"GSETTINGS_BACKEND", "keyfile"},
            {"VEYRA_RECORDED_PROGRAM", (program_dir_ / "veyra-automation").string()},
            {"VEYRA_EXIT_STATUS_FILE", exit_status_file().string()},
            {"STAND_IN_CORE_OUTLIVE_PARENT", "1"}};
  }
  fs::path exit_status_file() const { return desktop_.home() / "exit-status"; }

  Desktop desktop_;
  Env env_;
  Process tray_;
  fs::path program_dir_;
  fs::path app_data_;
};

TEST_F(TrayWindowTest, ALeftClickTogglesTheWindowAndOpensTheMenuARightClickOnlyOpensIt) {
  Process program = desktop_.start({VEYRA_PROGRAM}, {{"GSETTINGS_BACKEND", "keyfile"}});
  ASSERT_TRUE(main_window_mapped(true));
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty()) << "the tray never showed the icon";

  click(desktop_, icon, 1);
  EXPECT_TRUE(main_window_mapped(false)) << "a left click hides the shown window";
  EXPECT_TRUE(wait_for_menu().has_value()) << "a left click also opens the menu";
  xdotool(desktop_, {"key", "Escape"});
  ASSERT_TRUE(wait_until([&] { return !open_menu(); }, 5s));

  click(desktop_, icon, 1);
  EXPECT_TRUE(main_window_mapped(true)) << "a left click shows the hidden window";
  EXPECT_TRUE(wait_for_menu().has_value());
  xdotool(desktop_, {"key", "Escape"});
  ASSERT_TRUE(wait_until([&] { return !open_menu(); }, 5s));

  click(desktop_, icon, 3);
  EXPECT_TRUE(wait_for_menu().has_value()) << "a right click opens the menu";
  EXPECT_TRUE(main_window_mapped(true)) << "and leaves the window as it was";
  xdotool(desktop_, {"key", "Escape"});
  EXPECT_TRUE(program.running());
}

TEST_F(TrayWindowTest, ShowWindowBringsTheHiddenWindowBack) {
  Process program = desktop_.start({VEYRA_PROGRAM}, {{"GSETTINGS_BACKEND", "keyfile"}});
  const auto main = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(main.has_value());
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty());
  desktop_.request_close(main->id);
  ASSERT_TRUE(main_window_mapped(false));

  click(desktop_, icon, 3);
  const auto menu = wait_for_menu();
  ASSERT_TRUE(menu.has_value());
  choose_menu_item(desktop_, *menu, 0, 2);
  EXPECT_TRUE(main_window_mapped(true));
  EXPECT_TRUE(program.running());
}

TEST_F(TrayWindowTest, ExitSwitchesTheProxyOffStopsTheCoreRecordsItAndEndsWith0) {
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  const pid_t core = cores().at(0);
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty());

  click(desktop_, icon, 3);
  const auto menu = wait_for_menu();
  ASSERT_TRUE(menu.has_value());
  choose_menu_item(desktop_, *menu, 1, 2);

  ASSERT_TRUE(wait_until([&] { return fs::exists(exit_status_file()) && !read_text(exit_status_file()).empty(); }, 20s))
      << "the program did not end";
  EXPECT_EQ(read_text(exit_status_file()), "exit 0\n");
  EXPECT_FALSE(process_alive(core)) << "the core was left running";
  EXPECT_EQ(proxy_mode(), "'none'");
  EXPECT_EQ(saved_proxy_flag(), false);
}

// A listener on 127.0.0.1 that never accepts: a request to it waits for its
// whole timeout.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      port_ = 0;
    else
      port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(TrayWindowTest, ExitTakesTheIconAwayAtOnceWhileARequestIsStillUnderWay) {
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  const std::string icon = wait_for_icon();
  ASSERT_FALSE(icon.empty());
  // A relay call that only its 30 s timeout ends; nobody waits for its answer.
  driver.execute(R"(
    const [port] = arguments;
    const call = { id: 7, cmd: 'mihomo_request', args: { method: 'GET', path: '/version', controllerPort: port, secret: 's' } };
    window.dispatchEvent(new CustomEvent('veyra-invoke', { detail: JSON.stringify(call) }));
  )", Json::array({silent.port()}));

  click(desktop_, icon, 3);
  const auto menu = wait_for_menu();
  ASSERT_TRUE(menu.has_value());
  choose_menu_item(desktop_, *menu, 1, 2);

  EXPECT_TRUE(wait_until(
      [&] { return xdotool(desktop_, {"search", "--onlyvisible", "--class", "^veyra-tray$"}).empty(); }, 5s))
      << "the tray icon stayed while the request was under way";
}

TEST_F(TrayWindowTest, ClosingTheWindowLeavesTheProgramTheCoreAndTheProxyRunning) {
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  const pid_t core = cores().at(0);
  const auto main = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(main.has_value());

  desktop_.request_close(main->id);
  ASSERT_TRUE(main_window_mapped(false));
  // Give a wrongly closing program the time to end.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(exit_status_file())) << read_text(exit_status_file());
  EXPECT_TRUE(process_alive(core));
  EXPECT_EQ(proxy_mode(), "'manual'");
  EXPECT_EQ(saved_proxy_flag(), true);
  const auto status = driver.invoke("core_status");
  EXPECT_EQ(status, (Json{{"ok", true}, {"value", true}}));
}

}  // namespace
}  // namespace veyra::window_testing
