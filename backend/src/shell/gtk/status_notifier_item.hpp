#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"
#include "status_notifier_menu.hpp"
#include "status_notifier_watch.hpp"
#include "tray_host.hpp"

namespace veyra::gtk {

// The tray icon for the panels that show StatusNotifierItems (KDE Plasma,
// GNOME with the AppIndicator extension, Cinnamon, Budgie, the Wayland
// panels): the item (org.kde.StatusNotifierItem) on GDBus, with its menu
// (status_notifier_menu.hpp) and its registration with the watcher
// (status_notifier_watch.hpp). A left click on such a panel is the item's
// Activate, which the panel sends only to an item that is not itself a
// menu: this item is none, so its left click stays the program's own and
// the panel opens the menu on the right click. The item goes off the bus
// when the object goes. Everything runs on the thread that created it.
class StatusNotifierItem {
 public:
  struct Handlers {
    std::function<void()> on_activate;            // the left click
    std::function<void()> on_secondary_activate;  // the middle click
    // A panel without menus of its own asks for ours at a point of the screen.
    std::function<void(int x, int y)> on_context_menu;
    std::function<void(std::string_view item_id)> on_menu;
    // The item is (true) or is no longer (false) registered with a watcher
    // and a host (a panel) is there to show it: the watcher says so, or a
    // host holds its name on the bus (one that does not register again
    // with a restarted watcher still shows the items it announces).
    std::function<void(bool)> on_shown;
  };

  // Puts the item and its menu on the session bus; fails when there is no
  // bus or the objects cannot be exported.
  static Result<std::unique_ptr<StatusNotifierItem>> create(const Icon& icon, std::string tooltip, TrayMenu menu,
                                                            Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Registered with a watcher, and a host (a panel) is there to show the
  // item (asked on the bus).
  bool shown_by_host() const;
  // The bus name the item is registered under.
  const std::string& service() const { return service_; }

 private:
  StatusNotifierItem() = default;
  Result<void> export_objects();

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                                    gpointer self);

  GDBusConnection* connection_ = nullptr;
  std::string service_;
  bool owns_name_ = false;
  guint registration_ = 0;
  Icon icon_;
  std::string tooltip_;
  Handlers handlers_;
  std::unique_ptr<StatusNotifierMenu> menu_;
  std::unique_ptr<StatusNotifierWatch> watch_;
};

}  // namespace veyra::gtk
