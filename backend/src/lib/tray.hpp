#pragma once

#include <string_view>

#include "application.hpp"
#include "result.hpp"
#include "shell.hpp"
#include "tray_host.hpp"

namespace veyra {

inline constexpr std::string_view TRAY_TOOLTIP = "Veyra";
inline constexpr std::string_view TRAY_SHOW_ID = "show";
inline constexpr std::string_view TRAY_EXIT_ID = "exit";

// The shell's setup step: the tray icon with its two-item menu, through the
// shell's tray. The first step that fails ends it with that step's error.
Result<void> setup_tray(Application& app);

// "show" brings the main window forward, "exit" ends the program; any other
// id does nothing.
void on_tray_menu_event(Application& app, std::string_view item_id);

// A left-button release toggles the main window; every other event is ignored.
void on_tray_icon_event(Application& app, const TrayIconEvent& event);

// Closing a window only hides it.
void hide_window_on_close(ShellWindow& window, WindowEvent& event);

// The handler of every window's events: closing a window hides it while the
// desktop shows the tray icon; where no tray shows it, the hidden program
// could never be reached again, so the close hides the window and does the
// orderly exit instead.
void on_window_event(Application& app, ShellWindow& window, WindowEvent& event);

// The orderly exit behind "退出": the main window hidden at once; then, on
// the lane behind what is under way there, the system proxy off, the core
// stopped and the proxy recorded as off, each step whatever the one before
// answered and every failure dropped; then the program ends with status 0.
// A second exit while one is under way adds nothing.
void exit_app(Application& app);

}  // namespace veyra
