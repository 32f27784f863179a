#include "status_notifier_item.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>

#include "status_icon.hpp"

namespace veyra::gtk {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr int BUS_TIMEOUT_MS = 1000;
// A failed registration is tried again after 100 ms, then twice as long each
// time up to 2 s, for a minute: what a panel that starts slowly needs.
constexpr guint FIRST_RETRY_MS = 100;
constexpr guint LONGEST_RETRY_MS = 2000;
constexpr gint64 RETRY_FOR_US = 60 * G_USEC_PER_SEC;
// Some watchers send no signal when their host goes; it is asked for anew.
constexpr guint HOST_POLL_MS = 3000;
// The menu never changes, so its layout keeps its first revision.
constexpr guint32 MENU_REVISION = 1;
constexpr gint32 ROOT_ID = 0;

constexpr const char* INTERFACES_XML = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>
)xml";

GDBusNodeInfo* interfaces() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACES_XML, nullptr);
  return info;
}

// The sizes panels draw items at, HiDPI ones included.
constexpr int PIXMAP_SIZES[] = {16, 22, 24, 32, 48, 64};

// One picture as the item protocol wants it: ARGB32 in network byte order.
void add_pixmap(GVariantBuilder& list, GdkPixbuf* pixbuf) {
  const Icon icon = icon_from_pixbuf(pixbuf);
  std::vector<guint8> argb(icon.rgba.size());
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
}

// The icon theme's picture of `name` at `size`, drawn for that size where
// the theme has one; null when the theme lacks it.
GdkPixbuf* theme_picture(const std::string& name, int size) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr || name.empty()) return nullptr;
  return gtk_icon_theme_load_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
}

// The icon at every size panels use: from the icon theme where it has the
// program's icon (installed, with pictures up to 256 px), else the window
// icon scaled.
GVariant* pixmaps(const Icon& icon, const std::string& theme_name) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  auto window_icon = pixbuf_from_icon(icon);
  for (const int size : PIXMAP_SIZES) {
    GdkPixbuf* picture = theme_picture(theme_name, size);
    if (picture == nullptr && window_icon)
      picture = gdk_pixbuf_scale_simple(*window_icon, size, size,
                                        size < static_cast<int>(icon.width) ? GDK_INTERP_HYPER : GDK_INTERP_BILINEAR);
    if (picture == nullptr) continue;
    add_pixmap(list, picture);
    g_object_unref(picture);
  }
  if (window_icon) g_object_unref(*window_icon);
  return g_variant_builder_end(&list);
}

// The icon's name where the icon theme has it (the install puts it into hicolor).
std::string theme_icon_name(const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str()) ? name : std::string();
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// An accelerator ("<Control>q") as the menu protocol's shortcut: [["Control", "q"]].
GVariant* shortcut(const std::string& accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) return nullptr;
  GVariantBuilder parts;
  g_variant_builder_init(&parts, G_VARIANT_TYPE("as"));
  if (mods & GDK_CONTROL_MASK) g_variant_builder_add(&parts, "s", "Control");
  if (mods & GDK_MOD1_MASK) g_variant_builder_add(&parts, "s", "Alt");
  if (mods & GDK_SHIFT_MASK) g_variant_builder_add(&parts, "s", "Shift");
  if (mods & (GDK_SUPER_MASK | GDK_MOD4_MASK)) g_variant_builder_add(&parts, "s", "Super");
  const char* name = gdk_keyval_name(key);
  g_variant_builder_add(&parts, "s", name != nullptr ? name : "");
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&list, g_variant_builder_end(&parts));
  return g_variant_builder_end(&list);
}

GVariant* root_properties() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&properties);
}

GVariant* call_bus(GDBusConnection* connection, const char* name, const char* path, const char* interface, const char* method,
                   GVariant* parameters, const char* reply_type) {
  return g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, nullptr, nullptr);
}

// The names hosts take on the bus, as the protocol suggests them
// ("org.kde.StatusNotifierHost-<pid>-<n>" and its freedesktop twin).
constexpr std::string_view HOST_NAME_PREFIXES[] = {"org.kde.StatusNotifierHost-", "org.freedesktop.StatusNotifierHost-"};

bool is_host_name(std::string_view name) {
  return std::any_of(std::begin(HOST_NAME_PREFIXES), std::end(HOST_NAME_PREFIXES),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// Whether a ListNames answer ("(as)") holds a host's name.
bool names_hold_host(GVariant* reply) {
  if (reply == nullptr) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const char* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = is_host_name(name);
  g_variant_iter_free(names);
  return found;
}

// Whether an IsStatusNotifierHostRegistered answer ("(v)") says yes.
bool says_host(GVariant* reply) {
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  return host;
}

std::string application_id() {
  GApplication* application = g_application_get_default();
  const char* id = application != nullptr ? g_application_get_application_id(application) : nullptr;
  return id != nullptr ? id : "veyra";
}

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(const Icon& icon, std::string tooltip, TrayMenu menu,
                                                                       Handlers handlers) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    std::string message = error != nullptr ? error->message : "no session bus";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->connection_ = connection;
  item->cancellable_ = g_cancellable_new();
  item->icon_ = icon;
  item->tooltip_ = std::move(tooltip);
  item->menu_ = std::move(menu);
  item->handlers_ = std::move(handlers);
  if (auto exported = item->export_objects(); !exported) return fail(exported.error());
  // Any sender: the watcher's name moves to a new owner when it restarts.
  item->watcher_signals_ = g_dbus_connection_signal_subscribe(connection, nullptr, WATCHER_NAME, nullptr, WATCHER_PATH, nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, item.get(), nullptr);
  item->watcher_watch_ = g_bus_watch_name_on_connection(connection, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                        on_watcher_appeared, on_watcher_vanished, item.get(), nullptr);
  for (const char* space : {"org.kde", "org.freedesktop"})
    item->host_name_signals_.push_back(g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", space,
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_name_owner_changed, item.get(), nullptr));
  return item;
}

Result<void> StatusNotifierItem::export_objects() {
  static const GDBusInterfaceVTable item_vtable{on_item_call, on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_property, nullptr, {}};
  GDBusNodeInfo* info = interfaces();
  if (info == nullptr) return fail("the StatusNotifierItem interfaces cannot be read");
  GError* error = nullptr;
  item_registration_ =
      g_dbus_connection_register_object(connection_, ITEM_PATH, info->interfaces[0], &item_vtable, this, nullptr, &error);
  if (item_registration_ != 0)
    menu_registration_ =
        g_dbus_connection_register_object(connection_, MENU_PATH, info->interfaces[1], &menu_vtable, this, nullptr, &error);
  if (menu_registration_ == 0) {
    std::string message = error != nullptr ? error->message : "the tray item cannot be exported";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }
  // The name panels expect of an item; the connection's own name serves
  // where another process holds it.
  service_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* reply = call_bus(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                             g_variant_new("(su)", service_.c_str(), 4u /* do not queue */), "(u)");
  guint32 outcome = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
  }
  owns_name_ = outcome == 1;  // the primary owner
  if (!owns_name_) service_ = g_dbus_connection_get_unique_name(connection_);
  return {};
}

StatusNotifierItem::~StatusNotifierItem() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  cancel_retry();
  if (host_poll_source_ != 0) g_source_remove(host_poll_source_);
  if (connection_ == nullptr) return;
  if (watcher_signals_ != 0) g_dbus_connection_signal_unsubscribe(connection_, watcher_signals_);
  for (const guint signals : host_name_signals_) g_dbus_connection_signal_unsubscribe(connection_, signals);
  if (item_registration_ != 0) g_dbus_connection_unregister_object(connection_, item_registration_);
  if (menu_registration_ != 0) g_dbus_connection_unregister_object(connection_, menu_registration_);
  // Watchers drop the item when its name goes: the icon leaves the panel now.
  if (owns_name_) {
    GVariant* reply = call_bus(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                               g_variant_new("(s)", service_.c_str()), "(u)");
    if (reply != nullptr) g_variant_unref(reply);
  }
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

bool StatusNotifierItem::shown_by_host() const {
  if (!registered_) return false;
  GVariant* reply = call_bus(connection_, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"), "(v)");
  bool host = says_host(reply);
  if (reply != nullptr) g_variant_unref(reply);
  if (host) return true;
  reply =
      call_bus(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
  host = names_hold_host(reply);
  if (reply != nullptr) g_variant_unref(reply);
  return host;
}

void StatusNotifierItem::register_with_watcher() {
  cancel_retry();
  g_dbus_connection_call(connection_, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS,
                         cancellable_, on_registration_done, this);
}

void StatusNotifierItem::retry_registration() {
  const gint64 now = g_get_monotonic_time();
  if (failing_since_ == 0) failing_since_ = now;
  if (now - failing_since_ > RETRY_FOR_US) return;  // no watcher that answers: the XEmbed icon stays
  const guint pause = std::min(LONGEST_RETRY_MS, FIRST_RETRY_MS << std::min(failures_, 5u));
  ++failures_;
  cancel_retry();
  retry_source_ = g_timeout_add(pause, on_retry, this);
}

void StatusNotifierItem::cancel_retry() {
  if (retry_source_ == 0) return;
  g_source_remove(retry_source_);
  retry_source_ = 0;
}

void StatusNotifierItem::ask_for_host() {
  g_dbus_connection_call(connection_, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, cancellable_, on_host_answer, this);
}

void StatusNotifierItem::set_shown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  if (handlers_.on_shown) handlers_.on_shown(shown);
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->failing_since_ = 0;
  item->failures_ = 0;
  item->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->cancel_retry();
  item->registered_ = false;
  item->set_shown(false);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                           GVariant*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view name = signal;
  // A new panel: items register again, as the protocol asks.
  if (name == "StatusNotifierHostRegistered") {
    item->failing_since_ = 0;
    item->failures_ = 0;
    item->register_with_watcher();
  } else if (name == "StatusNotifierHostUnregistered" && item->registered_) {
    item->ask_for_host();
  }
}

void StatusNotifierItem::on_registration_done(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;  // the item is gone
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->registered_ = reply != nullptr;
  if (!item->registered_) {
    // Often a watcher that owns its name but does not serve its object yet.
    item->set_shown(false);
    item->retry_registration();
    return;
  }
  item->failing_since_ = 0;
  item->failures_ = 0;
  item->ask_for_host();
  if (item->host_poll_source_ == 0) item->host_poll_source_ = g_timeout_add(HOST_POLL_MS, on_host_poll, item);
}

void StatusNotifierItem::on_host_answer(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;
  const bool host = says_host(reply);
  if (reply != nullptr) g_variant_unref(reply);
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (host || !item->registered_) return item->set_shown(item->registered_ && host);
  // A host that does not register again with a watcher that restarted
  // (Debian's gtk-sni-tray-standalone) still shows every item the new one
  // announces: while a host holds its name on the bus, it counts.
  g_dbus_connection_call(item->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                         nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, item->cancellable_,
                         on_names_answer, item);
}

void StatusNotifierItem::on_names_answer(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;
  const bool host = names_hold_host(reply);
  if (reply != nullptr) g_variant_unref(reply);
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->set_shown(item->registered_ && host);
}

void StatusNotifierItem::on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                               GVariant* parameters, gpointer self) {
  const char* name = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, nullptr, nullptr);
  auto* item = static_cast<StatusNotifierItem*>(self);
  // A host came or went: ask anew at once rather than at the next poll.
  if (is_host_name(name) && item->registered_) item->ask_for_host();
}

gboolean StatusNotifierItem::on_retry(gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->retry_source_ = 0;
  item->register_with_watcher();
  return G_SOURCE_REMOVE;
}

gboolean StatusNotifierItem::on_host_poll(gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (!item->registered_) {
    item->host_poll_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  item->ask_for_host();
  return G_SOURCE_CONTINUE;
}

void StatusNotifierItem::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view name = method;
  gint32 x = 0;
  gint32 y = 0;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: a handler may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const auto& handlers = item->handlers_;
  if (name == "Activate" && handlers.on_activate) handlers.on_activate();
  else if (name == "SecondaryActivate" && handlers.on_secondary_activate) handlers.on_secondary_activate();
  else if (name == "ContextMenu" && handlers.on_context_menu) handlers.on_context_menu(x, y);
}

GVariant* StatusNotifierItem::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                               GError** error, gpointer self) {
  const auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(application_id().c_str());
  if (property == "Title") return g_variant_new_string(item->tooltip_.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconName") return g_variant_new_string(theme_icon_name(application_id()).c_str());
  if (property == "IconThemePath" || property == "OverlayIconName" || property == "AttentionIconName" ||
      property == "AttentionMovieName")
    return g_variant_new_string("");
  if (property == "IconPixmap") return pixmaps(item->icon_, theme_icon_name(application_id()));
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmaps();
  if (property == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item->tooltip_.c_str(), "");
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(MENU_PATH);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

int StatusNotifierItem::position_of(gint32 id) const {
  if (id < 1 || static_cast<std::size_t>(id) > menu_.items.size()) return -1;
  return id - 1;
}

GVariant* StatusNotifierItem::item_properties(int position) const {
  const auto& entry = menu_.items[static_cast<std::size_t>(position)];
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
  g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
  if (entry.accelerator)
    if (GVariant* keys = shortcut(*entry.accelerator)) g_variant_builder_add(&properties, "{sv}", "shortcut", keys);
  return g_variant_builder_end(&properties);
}

GVariant* StatusNotifierItem::item_layout(int position) const {
  return g_variant_new("(i@a{sv}@av)", position + 1, item_properties(position),
                       g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

bool StatusNotifierItem::menu_event(gint32 id, const char* event_id) {
  const int position = position_of(id);
  if (position < 0) return id == ROOT_ID;
  const auto& entry = menu_.items[static_cast<std::size_t>(position)];
  if (std::string_view(event_id) == "clicked" && entry.enabled && handlers_.on_menu) handlers_.on_menu(entry.id);
  return true;
}

namespace {

void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

}  // namespace

void StatusNotifierItem::menu_get_layout(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 parent = 0;
  gint32 depth = 0;
  g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
  if (parent != ROOT_ID) {
    const int position = item.position_of(parent);
    if (position < 0) return return_unknown_id(invocation, parent);
    return g_dbus_method_invocation_return_value(invocation,
                                                 g_variant_new("(u@(ia{sv}av))", MENU_REVISION, item.item_layout(position)));
  }
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0)
    for (std::size_t i = 0; i < item.menu_.items.size(); ++i)
      g_variant_builder_add(&children, "v", item.item_layout(static_cast<int>(i)));
  GVariant* root = g_variant_new("(i@a{sv}av)", ROOT_ID, root_properties(), &children);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", MENU_REVISION, root));
}

void StatusNotifierItem::menu_get_group_properties(StatusNotifierItem& item, GVariant* parameters,
                                                   GDBusMethodInvocation* invocation) {
  GVariantIter* ids = nullptr;
  g_variant_get(parameters, "(ai@as)", &ids, nullptr);
  GVariantBuilder found;
  g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
  // No ids asks for every item.
  const bool all = g_variant_iter_n_children(ids) == 0;
  if (all) g_variant_builder_add(&found, "(i@a{sv})", ROOT_ID, root_properties());
  for (std::size_t i = 0; all && i < item.menu_.items.size(); ++i)
    g_variant_builder_add(&found, "(i@a{sv})", static_cast<gint32>(i + 1), item.item_properties(static_cast<int>(i)));
  gint32 id = 0;
  while (!all && g_variant_iter_next(ids, "i", &id)) {
    if (id == ROOT_ID) g_variant_builder_add(&found, "(i@a{sv})", id, root_properties());
    else if (const int position = item.position_of(id); position >= 0)
      g_variant_builder_add(&found, "(i@a{sv})", id, item.item_properties(position));
  }
  g_variant_iter_free(ids);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&found)));
}

void StatusNotifierItem::menu_get_property(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const char* property = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &property);
  GVariant* properties = id == ROOT_ID ? root_properties() : nullptr;
  if (properties == nullptr) {
    const int position = item.position_of(id);
    if (position < 0) return return_unknown_id(invocation, id);
    properties = item.item_properties(position);
  }
  g_variant_ref_sink(properties);
  GVariant* value = g_variant_lookup_value(properties, property, nullptr);
  g_variant_unref(properties);
  if (value == nullptr)
    return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                 "menu item %d has no property %s", id, property);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

void StatusNotifierItem::menu_event_call(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const char* event_id = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
  if (item.position_of(id) < 0 && id != ROOT_ID) return return_unknown_id(invocation, id);
  // Answered first: "退出" ends the program.
  const std::string event = event_id;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  item.menu_event(id, event.c_str());
}

void StatusNotifierItem::menu_event_group(StatusNotifierItem& item, GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariantIter* events = nullptr;
  g_variant_get(parameters, "(a(isvu))", &events);
  std::vector<std::pair<gint32, std::string>> known;
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  gint32 id = 0;
  const char* event_id = nullptr;
  while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
    if (item.position_of(id) < 0 && id != ROOT_ID) g_variant_builder_add(&errors, "i", id);
    else known.emplace_back(id, event_id);
  }
  g_variant_iter_free(events);
  // Answered first, as for a single event.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  for (const auto& [known_id, event] : known) item.menu_event(known_id, event.c_str());
}

// The menu never changes, so nothing is ever to be updated before it shows.
void StatusNotifierItem::menu_about_to_show(StatusNotifierItem&, GVariant*, GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void StatusNotifierItem::menu_about_to_show_group(StatusNotifierItem&, GVariant*, GDBusMethodInvocation* invocation) {
  GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
  GVariant* no_errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", none, no_errors));
}

void StatusNotifierItem::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  static constexpr std::pair<std::string_view, MenuMethod> METHODS[] = {
      {"GetLayout", menu_get_layout},
      {"GetGroupProperties", menu_get_group_properties},
      {"GetProperty", menu_get_property},
      {"Event", menu_event_call},
      {"EventGroup", menu_event_group},
      {"AboutToShow", menu_about_to_show},
      {"AboutToShowGroup", menu_about_to_show_group},
  };
  const std::string_view name = method;
  for (const auto& [method_name, handle] : METHODS)
    if (method_name == name) return handle(*static_cast<StatusNotifierItem*>(self), parameters, invocation);
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

GVariant* StatusNotifierItem::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                               GError** error, gpointer) {
  const std::string_view property = name;
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace veyra::gtk
