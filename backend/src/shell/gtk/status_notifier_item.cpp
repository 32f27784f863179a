/*
 * Puts the tray item on the session bus. create gets the bus connection and builds the menu
 * object, then export_objects registers the item at ITEM_PATH and the menu at MENU_PATH before
 * claiming a bus name; the watch starts only after that, since it needs the chosen service_ name.
 * on_item_property builds every property afresh on each read, from icon_, tooltip_ and the icon
 * theme. on_item_call answers each method call first and then turns it into a handler call. The
 * destructor undoes these steps in reverse: the watch first, then the item object, the menu and
 * the name, with a flush before the connection is dropped.
 */
#include "status_notifier_item.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <utility>

#include "status_icon.hpp"

namespace veyra::gtk {
namespace {

// The paths the item and its menu are exported at; the Menu property hands MENU_PATH to panels, so
// both must name the same object.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";

// The introspection data GDBus checks calls and property reads against; each property listed here
// needs a case in on_item_property, or a read of it ends in the unknown-property error.
constexpr const char* ITEM_INTERFACE_XML = R"xml(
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
</node>
)xml";

// Parsed once, on the first call, and kept for the life of the process; null when the XML does not
// parse, which export_objects turns into a failure. The node's first interface is the item
// interface.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(ITEM_INTERFACE_XML, nullptr);
  return info != nullptr ? info->interfaces[0] : nullptr;
}

// The sizes panels draw items at, HiDPI ones included.
constexpr int PIXMAP_SIZES[] = {16, 22, 24, 32, 48, 64};

// One picture as the item protocol wants it: ARGB32 in network byte order.
void add_pixmap(GVariantBuilder& list, GdkPixbuf* pixbuf) {
  // icon_from_pixbuf gives straight RGBA, four bytes a pixel; the loop moves alpha to the front,
  // so a pixel R,G,B,A = 10,20,30,255 becomes 255,10,20,30, which read as bytes is ARGB in network
  // order.
  const Icon icon = icon_from_pixbuf(pixbuf);
  std::vector<guint8> argb(icon.rgba.size());
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  // Each entry is width, height, then the w*h*4 picture bytes: a 16x16 picture adds 1024 bytes.
  g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
}

// The icon theme's picture of `name` at `size`, drawn for that size where
// the theme has one; null when the theme lacks it.
GdkPixbuf* theme_picture(const std::string& name, int size) {
  // FORCE_SIZE scales the theme's nearest picture to exactly `size`, so each size asked for gets a
  // square picture. An empty name, which theme_icon_name gives when the theme lacks the icon,
  // skips the lookup, and load errors are dropped.
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr || name.empty()) return nullptr;
  return gtk_icon_theme_load_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
}

// The icon at every size panels use: from the icon theme where it has the
// program's icon (installed, with pictures up to 256 px), else the window
// icon scaled.
GVariant* pixmaps(const Icon& icon, const std::string& theme_name) {
  // Each size tries the theme first and then scales the window icon; a size with neither is left
  // out, so the list can be empty.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  auto window_icon = pixbuf_from_icon(icon);
  for (const int size : PIXMAP_SIZES) {
    GdkPixbuf* picture = theme_picture(theme_name, size);
    // HYPER, the slower and sharper filter, is used only when shrinking. For a 32 px window icon,
    // 16, 22 and 24 shrink with HYPER, while 32, 48 and 64 use BILINEAR.
    if (picture == nullptr && window_icon)
      picture = gdk_pixbuf_scale_simple(*window_icon, size, size,
                                        size < static_cast<int>(icon.width) ? GDK_INTERP_HYPER : GDK_INTERP_BILINEAR);
    if (picture == nullptr) continue;
    add_pixmap(list, picture);
    g_object_unref(picture);
  }
  // The window icon's pixbuf belongs to this function and goes once every size has been scaled
  // from it.
  if (window_icon) g_object_unref(*window_icon);
  return g_variant_builder_end(&list);
}

// The icon's name where the icon theme has it (the install puts it into hicolor).
std::string theme_icon_name(const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // An empty string where there is no default theme or it lacks `name`; IconName then reads empty,
  // and pixmaps draws from the window icon alone.
  return theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str()) ? name : std::string();
}

// An empty a(iiay) for the pictures the item never has: overlay, attention and tooltip icons.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The default GApplication's id, or "veyra" when there is no application or it has no id; it is
// both the item's Id and the icon name looked up in the theme.
std::string application_id() {
  GApplication* application = g_application_get_default();
  const char* id = application != nullptr ? g_application_get_application_id(application) : nullptr;
  return id != nullptr ? id : "veyra";
}

}  // namespace

// The order matters: the bus first, then the state the exported objects read, then the export, and
// the watch last, since it needs service_, which export_objects sets. On a failure the partly
// built item is destroyed, and its destructor unregisters whatever was exported.
Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(const Icon& icon, std::string tooltip, TrayMenu menu,
                                                                       Handlers handlers) {
  GError* error = nullptr;
  // The reference returned here is kept in connection_ and dropped by the destructor.
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    std::string message = error != nullptr ? error->message : "no session bus";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->connection_ = connection;
  item->icon_ = icon;
  item->tooltip_ = std::move(tooltip);
  item->handlers_ = std::move(handlers);
  // The menu gets its own copy of on_menu and calls it with the id of the chosen entry.
  item->menu_ = std::make_unique<StatusNotifierMenu>(std::move(menu), item->handlers_.on_menu);
  if (auto exported = item->export_objects(); !exported) return fail(exported.error());
  item->watch_ = std::make_unique<StatusNotifierWatch>(connection, item->service_, item->handlers_.on_shown);
  return item;
}

Result<void> StatusNotifierItem::export_objects() {
  static const GDBusInterfaceVTable vtable{on_item_call, on_item_property, nullptr, {}};
  GDBusInterfaceInfo* info = item_interface();
  if (info == nullptr) return fail("the StatusNotifierItem interface cannot be read");
  GError* error = nullptr;
  // `this` is the self every callback gets; the destructor unregisters the object before the
  // item's fields go.
  registration_ = g_dbus_connection_register_object(connection_, ITEM_PATH, info, &vtable, this, nullptr, &error);
  if (registration_ == 0) {
    std::string message = error != nullptr ? error->message : "the tray item cannot be exported";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }
  // The menu is exported before the name is claimed, so a panel that sees the name can already
  // follow the item's Menu path.
  if (auto exported = menu_->export_on(connection_, MENU_PATH); !exported) return exported;
  // The name panels expect of an item; the connection's own name serves
  // where another process holds it.
  service_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // RequestName answers 1 only when this connection became the primary owner. Another answer, or
  // no reply at all, leaves the name unowned, and the connection's unique name serves instead. A
  // second item on the same connection asks for the same pid-based name, gets another answer, and
  // so falls back the same way.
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
  // The watch goes first so it reports nothing more; the item object is unregistered before the
  // menu is freed and the name released.
  watch_.reset();
  if (connection_ == nullptr) return;
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  menu_.reset();
  // Watchers drop the item when its name goes: the icon leaves the panel now.
  if (owns_name_) {
    GVariant* reply = call_bus(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                               g_variant_new("(s)", service_.c_str()), "(u)");
    if (reply != nullptr) g_variant_unref(reply);
  }
  // Sends what is still queued, the name release included, before the connection reference is
  // dropped.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

// False before the watch exists and while the watch sees no host.
bool StatusNotifierItem::shown_by_host() const { return watch_ != nullptr && watch_->shown_by_host(); }

void StatusNotifierItem::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view name = method;
  gint32 x = 0;
  gint32 y = 0;
  // ContextMenu, Activate and SecondaryActivate carry (ii); Scroll carries (is), so for it x and y
  // stay 0, and it calls no handler.
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: a handler may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const auto& handlers = item->handlers_;
  // Each handler may be empty; a call with no handler set is still answered and does nothing.
  if (name == "Activate" && handlers.on_activate) handlers.on_activate();
  else if (name == "SecondaryActivate" && handlers.on_secondary_activate) handlers.on_secondary_activate();
  else if (name == "ContextMenu" && handlers.on_context_menu) handlers.on_context_menu(x, y);
}

// Every value is built new on each read and handed to GDBus; nothing is cached, so icon and theme
// changes show on the next read.
GVariant* StatusNotifierItem::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                               GError** error, gpointer self) {
  const auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(application_id().c_str());
  if (property == "Title") return g_variant_new_string(item->tooltip_.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  // Empty whenever the theme lacks the program's icon, and IconPixmap is then scaled from the
  // window icon.
  if (property == "IconName") return g_variant_new_string(theme_icon_name(application_id()).c_str());
  if (property == "IconThemePath" || property == "OverlayIconName" || property == "AttentionIconName" ||
      property == "AttentionMovieName")
    return g_variant_new_string("");
  if (property == "IconPixmap") return pixmaps(item->icon_, theme_icon_name(application_id()));
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmaps();
  // In order: no icon name, no pictures, the tooltip text as the title, and an empty body.
  if (property == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item->tooltip_.c_str(), "");
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(MENU_PATH);
  // Any name not matched above gets the unknown-property error and a null value.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace veyra::gtk
