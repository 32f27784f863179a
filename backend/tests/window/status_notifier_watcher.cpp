/*
 * Runs a test StatusNotifierWatcher on the session bus and gives tests sync helpers that query the
 * watcher, the registered items and their menus. The watcher lives on its own thread with a
 * private GLib main context and a private bus connection, so its method calls, property reads and
 * name-vanished callbacks all run there. The list of registered items is shared between that
 * thread and the test's thread under `mutex_`. The constructor returns only once the name is
 * owned, or throws. The destructor stops the loop and joins the thread. The free helpers go
 * through the process's shared session connection instead and block for each reply.
 */
#include "status_notifier_watcher.hpp"

#include <future>
#include <stdexcept>

#include "harness.hpp"

namespace veyra::window_testing {
namespace {

// Only the first interface of this node is registered. RegisterStatusNotifierItem is the only
// method that changes anything, and StatusNotifierItemRegistered is the only signal ever sent.
constexpr const char* WATCHER_XML = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
)xml";

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

// The shared session connection is fetched once, on first use. If that fetch fails the pointer
// stays null for the whole process, and every helper then reports failure.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Returns an owned reply, or nullptr when there is no bus, the call fails, it runs past 10 s or
// the reply does not match `reply_type`. Errors are dropped, so callers can only tell success from
// failure.
GVariant* call(const std::string& service, const char* path, const char* interface, const char* method, GVariant* parameters,
               const char* reply_type) {
  if (session_bus() == nullptr) return nullptr;
  return g_dbus_connection_call_sync(session_bus(), service.c_str(), path, interface, method, parameters,
                                     reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                     nullptr, nullptr);
}

// The menu's object path, from the item's Menu property.
std::string menu_path(const std::string& service) { return item_property(service, "Menu").value_or("/"); }

}  // namespace

// The promise carries `serve`'s error string, which is empty on success. Capturing `ready` by
// reference holds because this constructor waits on the future before `ready` goes out of scope.
// On an error the thread skips the loop and cleans up; the constructor then joins and throws, so
// the destructor never runs for a failed watcher.
StatusNotifierWatcher::StatusNotifierWatcher() {
  std::promise<std::string> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    std::string error;
    context_ = g_main_context_new();
    // The context must be the thread default before `serve` runs: the connection, the registered
    // object and the name watches are all bound to it, so their callbacks come to this thread.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    serve(&error);
    ready.set_value(error);
    if (error.empty()) g_main_loop_run(loop_);
    {
      std::lock_guard lock(mutex_);
      for (const auto& item : items_) g_bus_unwatch_name(item.watch);
      items_.clear();
    }
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    // What the closing left queued.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  });
  const std::string error = started.get();
  if (!error.empty()) {
    thread_.join();
    throw std::runtime_error("the test's StatusNotifierWatcher: " + error);
  }
}

// `loop_` was set before the constructor returned, so quitting here always reaches a running or
// finishing loop.
StatusNotifierWatcher::~StatusNotifierWatcher() {
  g_main_loop_quit(loop_);
  thread_.join();
}

// The private connection is opened with the message-bus flag so it registers with the bus and gets
// a unique name. The object is registered before the name is requested, so a client never sees the
// name without the object behind it.
void StatusNotifierWatcher::serve(std::string* error) {
  GError* failure = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (address != nullptr)
    connection_ =
        g_dbus_connection_new_for_address_sync(address,
                                               static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &failure);
  g_free(address);
  if (connection_ == nullptr) {
    *error = failure != nullptr ? failure->message : "no session bus";
    if (failure != nullptr) g_error_free(failure);
    return;
  }
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
  if (g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                        &failure) == 0) {
    *error = failure->message;
    g_error_free(failure);
    return;
  }
  // Flag 4 is the D-Bus "do not queue" flag, so the request fails at once instead of waiting while
  // another watcher holds the name.
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
  guint32 outcome = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
  } else {
    *error = failure->message;
    g_error_free(failure);
    return;
  }
  // A reply of 1 means primary owner; any other reply (already owner, exists, in queue) counts as
  // the name being held elsewhere.
  if (outcome != 1) *error = "org.kde.StatusNotifierWatcher is taken";
}

// Every method, RegisterStatusNotifierHost included, gets an empty success reply. Registering the
// same item twice adds a second entry and a second watch.
void StatusNotifierWatcher::on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(self);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // A path names an object of the caller; anything else is a bus name.
    const std::string owner = service[0] == '/' ? sender : service;
    // The watch's vanished handler also fires when the name is not owned at all, so an item whose
    // owner is already gone is dropped shortly after. It is dispatched on this same thread, so the
    // push_back below is always done before it runs.
    const guint watch = g_bus_watch_name_on_connection(connection, owner.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                       on_item_vanished, watcher, nullptr);
    {
      std::lock_guard lock(watcher->mutex_);
      watcher->items_.push_back(Item{owner, watch});
    }
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", owner.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The host is always reported as registered and the version as 0. Every other property name gets
// the item list.
GVariant* StatusNotifierWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                             GError**, gpointer self) {
  const std::string_view property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& service : static_cast<StatusNotifierWatcher*>(self)->items()) g_variant_builder_add(&list, "s", service.c_str());
  return g_variant_builder_end(&list);
}

// Removes every entry for the vanished name and ends each entry's watch.
void StatusNotifierWatcher::on_item_vanished(GDBusConnection*, const gchar* name, gpointer self) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(self);
  std::lock_guard lock(watcher->mutex_);
  std::erase_if(watcher->items_, [&](const Item& item) {
    if (item.service != name) return false;
    g_bus_unwatch_name(item.watch);
    return true;
  });
}

// Returns a copy taken under the lock, so callers on the test thread can iterate it without racing
// the bus thread.
std::vector<std::string> StatusNotifierWatcher::items() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& item : items_) out.push_back(item.service);
  return out;
}

// Succeeds only while exactly one item is registered: zero items or two items keep it waiting. It
// returns nullopt at the timeout.
std::optional<std::string> StatusNotifierWatcher::wait_for_item(std::chrono::milliseconds timeout) const {
  std::optional<std::string> found;
  wait_until(
      [&] {
        const auto registered = items();
        if (registered.size() == 1) found = registered[0];
        return found.has_value();
      },
      timeout);
  return found;
}

namespace {

// Reads a property from whoever owns the watcher name, through the shared connection, and returns
// the unwrapped value owned by the caller, or nullptr.
GVariant* watcher_property(const char* name) {
  GVariant* reply = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", name), "(v)");
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace

// Returns an empty list when the read fails or the value is not a string array.
std::vector<std::string> registered_items() {
  std::vector<std::string> items;
  GVariant* value = watcher_property("RegisteredStatusNotifierItems");
  if (value == nullptr) return items;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
  }
  g_variant_unref(value);
  return items;
}

// Reports false both on failure and on a non-boolean value.
bool watcher_has_host() {
  GVariant* value = watcher_property("IsStatusNotifierHostRegistered");
  if (value == nullptr) return false;
  const bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  return host;
}

// Strings and object paths come back as they are, booleans as "true" or "false", and a
// tooltip-shaped struct as its third field, the title. Any other type, or a failed call, gives
// nullopt.
std::optional<std::string> item_property(const std::string& service, const std::string& name) {
  GVariant* reply = call(service, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", ITEM_INTERFACE, name.c_str()), "(v)");
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(value, nullptr);
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) text = g_variant_get_boolean(value) ? "true" : "false";
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const char* title = nullptr;
    g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    text = title;
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// Returns one entry per pixmap. A 32×32 pixmap must carry 32·32·4 = 4096 bytes; any other count
// gives (0, 0) for that pixmap. A value that is not an array of pixmaps gives an empty list.
std::vector<std::pair<int, int>> item_icon_sizes(const std::string& service) {
  GVariant* reply = call(service, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", ITEM_INTERFACE, "IconPixmap"), "(v)");
  std::vector<std::pair<int, int>> sizes;
  if (reply == nullptr) return sizes;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  for (gsize i = 0; g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)")) && i < g_variant_n_children(value); ++i) {
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(value, i, "(ii@ay)", &width, &height, &bytes);
    // Four bytes a pixel, or the picture is broken.
    if (g_variant_n_children(bytes) == static_cast<gsize>(width) * static_cast<gsize>(height) * 4)
      sizes.emplace_back(width, height);
    else sizes.emplace_back(0, 0);
    g_variant_unref(bytes);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return sizes;
}

// Passes the two coordinates as the method's arguments and is true only on an empty success reply.
bool call_item(const std::string& service, const std::string& method, int x, int y) {
  GVariant* reply = call(service, ITEM_PATH, ITEM_INTERFACE, method.c_str(), g_variant_new("(ii)", x, y), "()");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// Asks for the whole layout from root 0 (depth -1, no property filter) but lists only the root's
// direct children, as (id, label) pairs, with "" when a child has no label.
std::vector<std::pair<int, std::string>> menu_items(const std::string& service) {
  const char* empty[] = {nullptr};
  GVariant* reply = call(service, menu_path(service).c_str(), MENU_INTERFACE, "GetLayout", g_variant_new("(ii^as)", 0, -1, empty),
                         "(u(ia{sv}av))");
  std::vector<std::pair<int, std::string>> out;
  if (reply == nullptr) return out;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, nullptr);
    const char* label = nullptr;
    if (!g_variant_lookup(properties, "label", "&s", &label)) label = "";
    out.emplace_back(id, label);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

// Sends a "clicked" event with int32 0 as data and timestamp 0 to the item's menu path, which is
// "/" when Menu cannot be read.
bool click_menu_item(const std::string& service, int id) {
  GVariant* reply = call(service, menu_path(service).c_str(), MENU_INTERFACE, "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace veyra::window_testing
