#pragma once

#include <gio/gio.h>

#include <functional>
#include <string_view>

#include "result.hpp"
#include "tray_host.hpp"

namespace veyra::gtk {

// The tray item's menu as panels read it over the bus (com.canonical.dbusmenu):
// the menu's items below one root, and the panel's events on them. A click
// on an enabled item reports its id. The menu never changes.
class StatusNotifierMenu {
 public:
  StatusNotifierMenu(TrayMenu menu, std::function<void(std::string_view item_id)> on_chosen);
  ~StatusNotifierMenu();
  StatusNotifierMenu(const StatusNotifierMenu&) = delete;
  StatusNotifierMenu& operator=(const StatusNotifierMenu&) = delete;

  // Puts the menu on `connection` at `path`; it stays there as long as the object.
  Result<void> export_on(GDBusConnection* connection, const char* path);

 private:
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                                    gpointer self);

  // The menu's methods, one function each; each answers the invocation.
  using MenuMethod = void (*)(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_get_layout(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_get_group_properties(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_get_property(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_event_call(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_event_group(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_about_to_show(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation);
  static void menu_about_to_show_group(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation);

  GVariant* item_layout(int position) const;
  GVariant* item_properties(int position) const;
  // The menu item behind a dbusmenu id (1, 2, ...); -1 for none.
  int position_of(gint32 id) const;
  bool menu_event(gint32 id, const char* event_id);

  TrayMenu menu_;
  std::function<void(std::string_view item_id)> on_chosen_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
};

}  // namespace veyra::gtk
