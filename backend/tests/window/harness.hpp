#pragma once

// Window-test harness: the real program on a virtual display, driven from
// outside as a user and WebDriver would.
//
// Each test program runs under `dbus-run-session` (CTest does this through
// the target's CROSSCOMPILING_EMULATOR), so every test process has a session
// bus of its own. In a test:
//
//   Desktop desktop;                        // Xvfb on a free display, a private
//                                           // HOME and XDG folders, logs
//   Process app = desktop.start({VEYRA_PROGRAM});   // the shipped program
//   auto main = desktop.wait_for_window("Veyra");   // its X11 top-level window
//   desktop.request_close(main->id);        // what a window manager's close does
//
//   WebDriver driver(desktop, VEYRA_AUTOMATION_PROGRAM);  // the test build,
//   driver.execute("return location.href");               // driven by WebKitWebDriver
//   driver.invoke("app_version");           // a call through the page's bridge
//
// Tray tests can start `trayer` and use `xdotool` with desktop.env(); a
// screenshot is `desktop.screenshot(path)`. Every process started here is
// stopped (its whole process group) when its owner goes, and the logs of a
// failed test are printed. The program (and WebKitWebDriver, which starts
// it) runs with G_DEBUG=fatal-criticals, and a warning of GTK's or GDK's in
// its log fails the test.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reserved_ports.hpp"

namespace veyra::window_testing {

using Json = nlohmann::json;
using Env = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// Polls `condition` every 50 ms until it holds or `timeout` has passed.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s);

// A child process in a process group of its own, with its output in a log.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const Env& env, const std::filesystem::path& log);
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status once the process has ended within `timeout` (a signal
  // counts as 128 + its number).
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Ends the whole process group: SIGTERM, then SIGKILL after five seconds.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// One top-level X11 window.
struct XWindow {
  unsigned long id = 0;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
  int min_width = 0, min_height = 0;  // from the size hints; 0 when none
  // The first picture of _NET_WM_ICON: its size and ARGB pixels, row by row.
  int icon_width = 0, icon_height = 0;
  std::vector<std::uint32_t> icon;
};

// An Xvfb display with a private home for the programs started on it.
class Desktop {
 public:
  Desktop();
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // DISPLAY, HOME, the XDG folders and the session bus for a program here.
  Env env() const;
  const std::filesystem::path& home() const { return home_; }
  const std::string& display() const { return display_; }

  // Starts a program with env() plus `extra` (an empty value removes a variable).
  Process start(const std::vector<std::string>& argv, const Env& extra = {});

  // Top-level windows whose title is `title`, bottom of the stack first.
  std::vector<XWindow> windows(const std::string& title) const;
  std::optional<XWindow> wait_for_window(const std::string& title, bool mapped = true,
                                         std::chrono::milliseconds timeout = 45s) const;
  // Sends WM_DELETE_WINDOW, as a window manager does for its close button.
  void request_close(unsigned long window) const;
  // Maps a plain window of the given size at 0,0 above every other one.
  unsigned long cover_screen(int width, int height);
  // Ids of all top-level windows, bottom of the stack first.
  std::vector<unsigned long> stacking_order() const;
  bool screenshot(const std::filesystem::path& png) const;
  // The part of the screen that `window` covers, as PNG.
  bool screenshot(const std::filesystem::path& png, const XWindow& window) const;
  // How many different colours the screen shows inside the window: a page
  // with text and pictures shows many, an empty view one or two.
  std::size_t colours_in(const XWindow& window) const;

  std::filesystem::path log_path(const std::string& name);
  // Writes the end of every log to standard error.
  void print_logs() const;
  // Fails the test for each warning of GTK's or GDK's and each critical in
  // the program's logs; the program runs with fatal criticals.
  void expect_no_toolkit_complaints() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string display_;
  Process xvfb_;
  void* cover_display_ = nullptr;  // the X connection that keeps cover windows
  int log_count_ = 0;
};

// WebKitWebDriver with one session on the program, which it starts.
class WebDriver {
 public:
  // Fails when no session comes up within `session_timeout`.
  WebDriver(Desktop& desktop, const std::string& program, const Env& extra = {}, std::chrono::seconds session_timeout = 90s);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // One WebDriver command; answers its "value", or throws with the error.
  Json command(const std::string& method, const std::string& path, const Json& body = Json::object(),
               std::chrono::seconds timeout = 90s);
  Json execute(const std::string& script, const Json& args = Json::array());
  // The script's last argument is the callback that ends it.
  Json execute_async(const std::string& script, const Json& args = Json::array());
  // One call through the page's bridge: {"ok":bool,"value":...}.
  Json invoke(const std::string& command, const Json& args = Json::object());
  // A real click (a user gesture) on the first element that matches `css`.
  void click(const std::string& css);
  // The program's window as the screen shows it, written as PNG. Taken from
  // the display, not through WebDriver: WebKit's screenshot command never
  // finishes where the view draws in software, as the program does on a
  // machine without a GPU (and Xvfb is one). Throws when there is no window.
  void save_screenshot(const std::filesystem::path& png);
  // The session's id, for commands under /session/<id>.
  const std::string& session() const { return session_; }

 private:
  Desktop& desktop_;
  // WebKitWebDriver's own port, held until it has gone.
  veyra::testing::ReservedPorts port_{1};
  std::string base_;
  std::string session_;
  Process driver_;
};

// A saved state for the program to start with: one enabled, active
// subscription at `subscription_url` (none when it is empty), switched off,
// at the given ports.
struct SeededState {
  std::string subscription_url{};
  std::string subscription_id = "sub-local";
  std::string subscription_name = "本地订阅";
  std::string mode = "rule";
  int mixed_port = 0;
  int controller_port = 0;
  std::string selected_node{};
  std::string controller_secret{};
};
// Writes it as `<app_data>/state.json`, creating the folder.
void write_seeded_state(const std::filesystem::path& app_data, const SeededState& seed);

// Copies `program` into <home>/program beside a copy of `core` (executable),
// where the program looks for its core; answers the program's new path.
std::filesystem::path install_beside_core(const std::filesystem::path& home, const std::filesystem::path& program,
                                          const std::filesystem::path& core);

// The trimmed text of the first element that `css` matches, or "<none>".
std::string text_of(WebDriver& driver, const std::string& css);

// A picture of the page under test-artifacts/ (`name` is its file name), for
// a person to look at: taken once two frames have been drawn since the last change.
void save_page_picture(WebDriver& driver, const std::string& name);

// The first line that `core -v` prints, as the about page shows it.
std::string core_version_line(const std::filesystem::path& core);

}  // namespace veyra::window_testing
