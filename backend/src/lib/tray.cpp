#include "tray.hpp"

#include "app.hpp"
#include "core_process.hpp"
#include "serial_lane.hpp"
#include "state_file.hpp"
#include "system_proxy.hpp"
#include "task_runner.hpp"

namespace veyra {

namespace {

TrayMenu tray_menu() {
  return TrayMenu{{
      TrayMenuItem{std::string(TRAY_SHOW_ID), "显示窗口", true, std::nullopt},
      TrayMenuItem{std::string(TRAY_EXIT_ID), "退出", true, std::nullopt},
  }};
}

bool is_left_release(const TrayIconEvent& event) {
  return event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
         event.state == TrayIconEvent::ButtonState::Up;
}

}  // namespace

Result<void> setup_tray(Application& app) {
  TrayHost& tray = app.shell.tray();
  auto icon = tray.default_window_icon();
  if (!icon) return fail(icon.error());

  TrayIconOptions options{std::move(*icon), std::string(TRAY_TOOLTIP), tray_menu(), true};
  TrayHandlers handlers{
      [&app](std::string_view id) { on_tray_menu_event(app, id); },
      [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); },
  };
  return tray.create_tray_icon(std::move(options), std::move(handlers));
}

void on_tray_menu_event(Application& app, std::string_view item_id) {
  if (item_id == TRAY_SHOW_ID) show_main_window(app.shell);
  else if (item_id == TRAY_EXIT_ID) exit_app(app);
}

void on_tray_icon_event(Application& app, const TrayIconEvent& event) {
  if (!is_left_release(event)) return;
  const auto window = app.shell.window(MAIN_WINDOW_LABEL);
  if (!window) return;
  // A minimized window reports itself visible, so a click hides it too.
  const auto visible = window->is_visible();
  if (visible && *visible) {
    (void)window->hide();
    return;
  }
  show_main_window(app.shell);
}

void hide_window_on_close(ShellWindow& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  event.prevent_close = true;
  (void)window.hide();
}

void on_window_event(Application& app, ShellWindow& window, WindowEvent& event) {
  hide_window_on_close(window, event);
  if (event.kind == WindowEvent::Kind::CloseRequested && !app.shell.tray().shown_on_desktop()) exit_app(app);
}

void exit_app(Application& app) {
  // The steps wait on the desktop's settings tool and on the core, so they
  // run on the lane, after whatever switch is under way there and before
  // nothing else: the lane closes behind them. The window goes at once; the
  // loop keeps answering until they are done.
  if (const auto window = app.shell.window(MAIN_WINDOW_LABEL)) {
    const auto visible = window->is_visible();
    if (visible && *visible) (void)window->hide();
  }
  (void)app.lane.post_last([&app] {
    // A service the start-up did not provide skips its step, and a step that
    // fails, even by an exception, is passed over: the program must end in
    // any case. The port is not used when switching off.
    if (app.platform.proxy_settings != nullptr)
      run_guarded([&app] { (void)set_system_proxy(*app.platform.proxy_settings, false, 0); });
    if (app.core_state != nullptr) run_guarded([&app] { (void)stop_core(*app.core_state); });
    if (app.platform.paths != nullptr) run_guarded([&app] { (void)persist_system_proxy_enabled(*app.platform.paths, false); });
    app.shell.run_on_main([&app] { app.shell.request_exit(0); });
  });
}

}  // namespace veyra
