#pragma once

// A StatusNotifierWatcher of the test's own: org.kde.StatusNotifierWatcher on
// the test's session bus, served from a thread of its own, saying that a host
// (a panel) is there. It keeps each item that registers for as long as the
// item's bus name has an owner. The functions below it speak to an item and
// its menu as a panel does.

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veyra::window_testing {

using namespace std::chrono_literals;

class StatusNotifierWatcher {
 public:
  // Throws when the bus cannot be reached or the name is taken.
  StatusNotifierWatcher();
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // The registered items' services, as they gave them.
  std::vector<std::string> items() const;
  // The one item's service once exactly one is registered.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds timeout = 45s) const;

 private:
  struct Item {
    std::string service;
    guint watch = 0;
  };

  void serve(std::string* error);
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer self);
  static void on_item_vanished(GDBusConnection*, const gchar* name, gpointer self);

  mutable std::mutex mutex_;
  std::vector<Item> items_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

// What the watcher on the bus, whichever it is, says: the items registered
// with it (empty when there is no watcher) and whether a host is there.
std::vector<std::string> registered_items();
bool watcher_has_host();

// A string, boolean or object-path property of the item, as text.
std::optional<std::string> item_property(const std::string& service, const std::string& name);
// The width and height of each of the item's icon pictures, in order; a
// broken picture (not four bytes a pixel) counts as 0 x 0.
std::vector<std::pair<int, int>> item_icon_sizes(const std::string& service);
// Calls one of the item's methods that take x and y (Activate, SecondaryActivate, ContextMenu).
bool call_item(const std::string& service, const std::string& method, int x = 10, int y = 10);
// The menu's items below its root: id and label, in order.
std::vector<std::pair<int, std::string>> menu_items(const std::string& service);
// What a panel sends when the user chooses the item.
bool click_menu_item(const std::string& service, int id);

}  // namespace veyra::window_testing
