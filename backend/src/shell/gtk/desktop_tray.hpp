#pragma once

#include <memory>

#include "status_icon.hpp"
#include "status_notifier_item.hpp"
#include "tray_host.hpp"

namespace veyra::gtk {

// The program's tray on a Linux desktop: a StatusNotifierItem whenever a
// StatusNotifierWatcher is on the session bus, and the XEmbed icon for as long
// as no panel shows the item (no watcher, a watcher without a host, a
// registration not yet through, the watcher gone). Both report through the same handlers: the
// item's Activate as a left click (the panel then opens no menu: that comes
// on the right click, from the item's own menu), its secondary activation
// as a middle click.
class DesktopTray final : public TrayHost {
 public:
  Result<Icon> default_window_icon() override { return status_icon_.default_window_icon(); }
  Result<void> create_tray_icon(TrayIconOptions options, TrayHandlers handlers) override;
  // A panel shows the item, or an XEmbed tray holds the icon.
  bool shown_on_desktop() override;
  // Takes the item off the bus and the icon out of the tray at once.
  void remove();

 private:
  void report(TrayIconEvent::Button button);

  StatusIconTray status_icon_;
  std::unique_ptr<StatusNotifierItem> item_;
  TrayHandlers handlers_;
};

}  // namespace veyra::gtk
