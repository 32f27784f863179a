/*
 * Helpers for window tests that drive the test's X display by running xdotool and xprop with the
 * desktop's environment and reading their text output. Window ids are passed around as the strings
 * xdotool prints, one per non-empty line from lines_of. start_system_tray comes first so the
 * program has a tray to embed its icon in. wait_for_tray_icon, open_popup_menu and
 * choose_menu_item then find and click through that icon's menu, polling with wait_until under
 * fixed timeouts.
 */
#include "system_tray.hpp"

#include <sstream>
#include <stdexcept>

#include "child_process.hpp"

namespace veyra::window_testing {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

Process start_system_tray(Desktop& desktop) {
  Process tray = desktop.start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                "--transparent", "false", "--SetDockType", "true"});
  // The class pattern is anchored, so only a window whose class is exactly trayer counts.
  if (!wait_until([&] { return !xdotool(desktop, {"search", "--class", "^trayer$"}).empty(); }, 15s))
    throw std::runtime_error("the system tray did not start");
  return tray;
}

std::string wait_for_tray_icon(const Desktop& desktop) {
  std::string icon;
  wait_until(
      [&] {
        const auto icons = xdotool(desktop, {"search", "--onlyvisible", "--class", "^veyra-tray$"});
        // Only a single match is taken; none or several visible matches keep it polling, and after
        // 20 s the empty string is returned.
        if (icons.size() == 1) icon = icons[0];
        return !icon.empty();
      },
      20s);
  return icon;
}

std::vector<std::string> xdotool(const Desktop& desktop, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return lines_of(run_program(argv, desktop.env()).out);
}

void click(const Desktop& desktop, const std::string& window, int button, int x, int y) {
  // One xdotool call moves the pointer to x, y relative to the window and then presses, so the
  // click lands inside it.
  xdotool(desktop, {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

std::string window_type(const Desktop& desktop, const std::string& window) {
  const auto run = run_program({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE"}, desktop.env());
  const auto equals = run.out.find("= ");
  if (run.status != 0 || equals == std::string::npos) return {};
  // xprop prints "NAME(ATOM) = VALUE", so the value is the text after "= " with the trailing
  // newline and spaces cut off.
  auto type = run.out.substr(equals + 2);
  while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
  return type;
}

std::pair<int, int> window_size(const Desktop& desktop, const std::string& window) {
  int width = 0;
  int height = 0;
  // The shell form prints KEY=value lines; a window that is gone prints none, leaving both zeros.
  for (const auto& line : xdotool(desktop, {"getwindowgeometry", "--shell", window})) {
    if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
  }
  return {width, height};
}

std::optional<std::string> open_popup_menu(const Desktop& desktop) {
  // The menu's class follows the program's file name, which differs between builds.
  for (const auto& window : xdotool(desktop, {"search", "--onlyvisible", "--classname", "."}))
    if (window_type(desktop, window) == "_NET_WM_WINDOW_TYPE_POPUP_MENU") return window;
  return std::nullopt;
}

std::pair<int, int> window_position(const Desktop& desktop, const std::string& window) {
  // -1 stays when no X= or Y= line comes back.
  int x = -1;
  int y = -1;
  for (const auto& line : xdotool(desktop, {"getwindowgeometry", "--shell", window})) {
    if (line.starts_with("X=")) x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
  }
  return {x, y};
}

void choose_menu_item(const Desktop& desktop, const std::string& menu, int index, int count) {
  const auto [width, height] = window_size(desktop, menu);
  if (height <= 0) throw std::runtime_error("the menu " + menu + " is gone");
  // Aims at the vertical middle of the item: index 1 of 2 in a 60-pixel menu gives y = 60 * 3 / 4
  // = 45.
  click(desktop, menu, 1, width / 2, height * (2 * index + 1) / (2 * count));
}

}  // namespace veyra::window_testing
