#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace veyra::window_testing {

// trayer, an XEmbed system tray, on the desktop's display; answers once the
// tray's own window is there (it then owns the tray selection).
Process start_system_tray(Desktop& desktop);

// The program's XEmbed tray icon's window once the tray shows it; empty when
// it does not within 20 s.
std::string wait_for_tray_icon(const Desktop& desktop);

// The text's lines, empty ones left out.
std::vector<std::string> lines_of(const std::string& text);

// Runs xdotool on the desktop's display; answers its output lines.
std::vector<std::string> xdotool(const Desktop& desktop, const std::vector<std::string>& args);

// Moves the pointer into the window and clicks `button` (1 left, 2 middle, 3 right).
void click(const Desktop& desktop, const std::string& window, int button, int x = 8, int y = 8);

// The window's _NET_WM_WINDOW_TYPE as xprop prints it (empty when it has none).
std::string window_type(const Desktop& desktop, const std::string& window);

// The width and height of a window; zeros when it is gone.
std::pair<int, int> window_size(const Desktop& desktop, const std::string& window);

// The open popup menu's window, if one is shown (only the program under test
// opens menus on the test's display).
std::optional<std::string> open_popup_menu(const Desktop& desktop);
// The window's position on the screen.
std::pair<int, int> window_position(const Desktop& desktop, const std::string& window);
// Clicks the item at `index` of an open menu of `count` items of equal height.
void choose_menu_item(const Desktop& desktop, const std::string& menu, int index, int count);

}  // namespace veyra::window_testing
