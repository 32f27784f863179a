#include "desktop_tray.hpp"

namespace veyra::gtk {

Result<void> DesktopTray::create_tray_icon(TrayIconOptions options, TrayHandlers handlers) {
  handlers_ = handlers;
  StatusNotifierItem::Handlers item_handlers{
      [this] { report(TrayIconEvent::Button::Left); },
      [this] { report(TrayIconEvent::Button::Middle); },
      [this](int x, int y) {
        // Only a panel that draws no menus of its own asks for ours.
        report(TrayIconEvent::Button::Right);
        status_icon_.open_menu_at(x, y);
      },
      [this](std::string_view id) {
        if (handlers_.on_menu) handlers_.on_menu(id);
      },
      // One icon at a time: the XEmbed one until a panel really shows the item.
      [this](bool shown) { status_icon_.set_offered(!shown); },
  };
  // Without a session bus there is only the XEmbed tray.
  auto item = StatusNotifierItem::create(options.icon, options.tooltip, options.menu, std::move(item_handlers));
  if (item) item_ = std::move(*item);
  auto created = status_icon_.create_tray_icon(std::move(options), std::move(handlers));
  if (!created) item_.reset();
  return created;
}

bool DesktopTray::shown_on_desktop() { return (item_ != nullptr && item_->shown_by_host()) || status_icon_.shown_on_desktop(); }

void DesktopTray::remove() {
  item_.reset();
  status_icon_.remove();
}

void DesktopTray::report(TrayIconEvent::Button button) {
  if (handlers_.on_icon) handlers_.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, button, TrayIconEvent::ButtonState::Up});
}

}  // namespace veyra::gtk
