#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "harness.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {
namespace {

// The web processes among the children of `parent`.
std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_file(entry.path() / "stat");
    const std::string line = stat.substr(0, stat.find('\n'));
    if (line.empty()) continue;
    // pid (comm) state ppid ...; the name may hold blanks, the last ')' ends it.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Processor time (user and system) a process has used, in clock ticks.
long processor_ticks(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string line = stat.substr(0, stat.find('\n'));
  if (line.rfind(')') == std::string::npos) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields 3 to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  return utime + stime;
}

// Reads the process's processor counter every second until the last three
// seconds together used at most a tenth of one core, or `timeout` passes:
// whether that was reached, and the least that any three seconds used.
struct Quiet {
  bool reached = false;
  long used = 0;
};
Quiet quiet_within(pid_t pid, std::chrono::seconds timeout) {
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::deque<long> readings{processor_ticks(pid)};
  Quiet quiet{false, std::numeric_limits<long>::max()};
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1s);
    readings.push_back(processor_ticks(pid));
    if (readings.size() < 4) continue;
    if (readings.size() > 4) readings.pop_front();
    quiet.used = std::min(quiet.used, readings.back() - readings.front());
    if (quiet.used <= ticks_per_second * 3 / 10) {
      quiet.reached = true;
      break;
    }
  }
  return quiet;
}

// A tiling window manager or a small screen gives the window less than the
// page's minimum of 1040 x 680, whatever its size hints say. Idle, the window
// must cost no processor time at such a size either: once the scroll bars
// that the smaller view brings have shown and faded, nothing may go on
// drawing or laying out.
TEST(IdleWindow, BelowThePagesMinimumSizeItCostsNoProcessorTime) {
  Desktop desktop;
  Process app = desktop.start({VEYRA_PROGRAM});
  const auto window = desktop.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  std::vector<pid_t> web;
  ASSERT_TRUE(wait_until([&] { return (web = web_processes_of(app.pid())).size() == 1; }, 30s));
  // The page has loaded and drawn itself.
  ASSERT_TRUE(wait_until([&] { return desktop.colours_in(*desktop.wait_for_window("Veyra")) > 20; }, 30s));

  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const std::pair<int, int> sizes[] = {{1039, 680}, {1040, 679}, {900, 600}, {1180, 760}};
  for (const auto& [width, height] : sizes) {
    const std::string id = std::to_string(window->id);
    // Without a window manager the program may put its minimum back once.
    ASSERT_TRUE(wait_until(
        [&] {
          xdotool(desktop, {"windowsize", id, std::to_string(width), std::to_string(height)});
          const auto now = desktop.wait_for_window("Veyra");
          return now && now->width == width && now->height == height;
        },
        10s))
        << width << " x " << height;
    // The scroll bars show, then fade; after that the view must go quiet.
    // A busy loop costs a core or more; an idle view next to nothing.
    const auto quiet = quiet_within(web[0], 30s);
    EXPECT_TRUE(quiet.reached) << width << " x " << height << ": the web process never went quiet; it used " << quiet.used
                               << " ticks in its quietest 3 s (" << ticks_per_second << " a second)";
  }
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace veyra::window_testing
