#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "tray_host.hpp"

namespace veyra::gtk {

// The tray icon for the panels that show StatusNotifierItems (KDE Plasma,
// GNOME with the AppIndicator extension, Cinnamon, Budgie, the Wayland
// panels): the item (org.kde.StatusNotifierItem) and its menu
// (com.canonical.dbusmenu), written on GDBus. A left click on such a panel
// is the item's Activate, which the panel sends only to an item that is not
// itself a menu: this item is none, so its left click stays the program's
// own and the panel opens the menu on the right click.
//
// The item registers with the StatusNotifierWatcher whenever one is on the
// session bus, again after a watcher comes back or a host registers with it,
// and goes off the bus when the object goes. A watcher may take its name
// before it serves its object, so a failed registration is tried again, with
// a growing pause, for as long as a slow panel takes to start. Everything
// runs on the thread that created it.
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
  void register_with_watcher();
  void retry_registration();
  void cancel_retry();
  void ask_for_host();
  void set_shown(bool shown);

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                                gpointer self);
  static void on_registration_done(GObject* source, GAsyncResult* result, gpointer self);
  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
  static void on_names_answer(GObject* source, GAsyncResult* result, gpointer self);
  static void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                                    gpointer self);
  static gboolean on_retry(gpointer self);
  static gboolean on_host_poll(gpointer self);
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                                    gpointer self);
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                                    gpointer self);

  // The menu's methods (com.canonical.dbusmenu), one function each; each
  // answers the invocation.
  using MenuMethod = void (*)(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_get_layout(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_get_group_properties(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_get_property(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_event_call(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_event_group(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_about_to_show(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_about_to_show_group(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation);

  GVariant* item_layout(int position) const;
  GVariant* item_properties(int position) const;
  // The menu item behind a dbusmenu id (1, 2, ...); -1 for none.
  int position_of(gint32 id) const;
  bool menu_event(gint32 id, const char* event_id);

  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string service_;
  bool owns_name_ = false;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint watcher_watch_ = 0;
  guint watcher_signals_ = 0;
  std::vector<guint> host_name_signals_;
  guint retry_source_ = 0;
  guint host_poll_source_ = 0;
  // When the registrations that failed in a row began (monotonic µs); 0 for none.
  gint64 failing_since_ = 0;
  guint failures_ = 0;
  bool registered_ = false;
  bool shown_ = false;
  Icon icon_;
  std::string tooltip_;
  TrayMenu menu_;
  Handlers handlers_;
};

}  // namespace veyra::gtk
