/*
 * Serves a fixed, flat list of entries to panels over the dbusmenu protocol. Ids map onto
 * positions: the root is 0 and entry i of menu_.items is id i + 1, so position_of and item_layout
 * convert between the two, and the call handlers check ids with position_of before use.
 * on_menu_call dispatches each method by name to a static handler; layout and property replies are
 * built from menu_ on every call. Event and EventGroup reply first and then pass clicks to
 * on_chosen_ through menu_event. export_on must succeed before any call can arrive, and the
 * destructor unregisters the object.
 */
#include "status_notifier_menu.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace veyra::gtk {
namespace {

// The menu never changes, so its layout keeps its first revision.
constexpr guint32 MENU_REVISION = 1;
// The root is the invisible parent of every entry; entry ids start at 1.
constexpr gint32 ROOT_ID = 0;

// The seven methods declared here are the seven named in on_menu_call's table; a method declared
// here but missing from the table would get the unknown-method error.
constexpr const char* MENU_INTERFACE_XML = R"xml(
<node>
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

// Parsed once, on the first export, and kept for the life of the process; null when the XML does
// not parse, which export_on reports as a failure.
GDBusInterfaceInfo* menu_interface() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(MENU_INTERFACE_XML, nullptr);
  return info != nullptr ? info->interfaces[0] : nullptr;
}

// An accelerator ("<Control>q") as the menu protocol's shortcut: [["Control", "q"]].
GVariant* shortcut(const std::string& accelerator) {
  // gtk_accelerator_parse leaves key at 0 for a string it cannot read; the entry then gets no
  // shortcut property.
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) return nullptr;
  GVariantBuilder parts;
  g_variant_builder_init(&parts, G_VARIANT_TYPE("as"));
  // Modifiers go in a fixed order, Control, Alt, Shift, Super, before the key name, with MOD1
  // taken as Alt and MOD4 as Super: "<Shift><Control>Delete" gives [["Control", "Shift",
  // "Delete"]].
  if (mods & GDK_CONTROL_MASK) g_variant_builder_add(&parts, "s", "Control");
  if (mods & GDK_MOD1_MASK) g_variant_builder_add(&parts, "s", "Alt");
  if (mods & GDK_SHIFT_MASK) g_variant_builder_add(&parts, "s", "Shift");
  if (mods & (GDK_SUPER_MASK | GDK_MOD4_MASK)) g_variant_builder_add(&parts, "s", "Super");
  const char* name = gdk_keyval_name(key);
  g_variant_builder_add(&parts, "s", name != nullptr ? name : "");
  // The protocol allows a sequence of key chords; this list always holds exactly one.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&list, g_variant_builder_end(&parts));
  return g_variant_builder_end(&list);
}

// "submenu" tells a panel the root has children to show; a new value is built for each caller.
GVariant* root_properties() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&properties);
}

}  // namespace

// on_chosen_ may be empty; menu_event then ignores clicks.
StatusNotifierMenu::StatusNotifierMenu(TrayMenu menu, std::function<void(std::string_view item_id)> on_chosen)
    : menu_(std::move(menu)), on_chosen_(std::move(on_chosen)) {}

StatusNotifierMenu::~StatusNotifierMenu() {
  // connection_ is set only by a successful export, together with a non-zero registration_.
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
}

Result<void> StatusNotifierMenu::export_on(GDBusConnection* connection, const char* path) {
  static const GDBusInterfaceVTable vtable{on_menu_call, on_menu_property, nullptr, {}};
  GDBusInterfaceInfo* info = menu_interface();
  if (info == nullptr) return fail("the tray menu's interface cannot be read");
  GError* error = nullptr;
  // `this` is the self each callback gets; the destructor unregisters the object before the menu's
  // fields go.
  registration_ = g_dbus_connection_register_object(connection, path, info, &vtable, this, nullptr, &error);
  if (registration_ == 0) {
    std::string message = error != nullptr ? error->message : "the tray menu cannot be exported";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }
  connection_ = connection;
  return {};
}

// Converts a protocol id to an index into menu_.items: with three entries, ids 1, 2 and 3 give 0,
// 1 and 2, while 0 (the root), negatives and 4 give -1.
int StatusNotifierMenu::position_of(gint32 id) const {
  if (id < 1 || static_cast<std::size_t>(id) > menu_.items.size()) return -1;
  return id - 1;
}

GVariant* StatusNotifierMenu::item_properties(int position) const {
  // The caller passes a position from position_of or from a loop bounded by the item count; no
  // range check is made here.
  const auto& entry = menu_.items[static_cast<std::size_t>(position)];
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
  // Entries are always visible; a disabled one is still shown, greyed by the panel through
  // enabled.
  g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
  // An accelerator that does not parse leaves out the shortcut rather than failing the whole
  // reply.
  if (entry.accelerator)
    if (GVariant* keys = shortcut(*entry.accelerator)) g_variant_builder_add(&properties, "{sv}", "shortcut", keys);
  return g_variant_builder_end(&properties);
}

GVariant* StatusNotifierMenu::item_layout(int position) const {
  // The id is position + 1, the inverse of position_of; entries have no submenus, so the child
  // list is empty.
  return g_variant_new("(i@a{sv}@av)", position + 1, item_properties(position),
                       g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

// Returns whether the id names the root or an entry. Only "clicked" on an enabled entry reaches
// on_chosen_; any other event id, and any event on the root, is accepted and does nothing.
bool StatusNotifierMenu::menu_event(gint32 id, const char* event_id) {
  const int position = position_of(id);
  if (position < 0) return id == ROOT_ID;
  const auto& entry = menu_.items[static_cast<std::size_t>(position)];
  if (std::string_view(event_id) == "clicked" && entry.enabled && on_chosen_) on_chosen_(entry.id);
  return true;
}

namespace {

void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
  // Used for ids that are neither the root nor an entry.
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

}  // namespace

// A non-root parent returns that entry alone. The root returns every entry unless depth is 0,
// which asks for the root without children; -1 and any positive depth give the same reply, since
// the menu is one level deep. The property names asked for are ignored, so every property is sent.
void StatusNotifierMenu::menu_get_layout(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 parent = 0;
  gint32 depth = 0;
  g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
  if (parent != ROOT_ID) {
    const int position = menu.position_of(parent);
    if (position < 0) return return_unknown_id(invocation, parent);
    return g_dbus_method_invocation_return_value(invocation,
                                                 g_variant_new("(u@(ia{sv}av))", MENU_REVISION, menu.item_layout(position)));
  }
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0)
    for (std::size_t i = 0; i < menu.menu_.items.size(); ++i)
      g_variant_builder_add(&children, "v", menu.item_layout(static_cast<int>(i)));
  // Passing the builder for the av part makes g_variant_new end it here.
  GVariant* root = g_variant_new("(i@a{sv}av)", ROOT_ID, root_properties(), &children);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", MENU_REVISION, root));
}

// Unknown ids are skipped rather than reported, and the property names asked for are ignored: with
// ids [0, 2, 9] on a two-entry menu the reply holds the root and entry 2 only.
void StatusNotifierMenu::menu_get_group_properties(StatusNotifierMenu& menu, GVariant* parameters,
                                                   GDBusMethodInvocation* invocation) {
  GVariantIter* ids = nullptr;
  g_variant_get(parameters, "(ai@as)", &ids, nullptr);
  GVariantBuilder found;
  g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
  // No ids asks for every menu.
  const bool all = g_variant_iter_n_children(ids) == 0;
  if (all) g_variant_builder_add(&found, "(i@a{sv})", ROOT_ID, root_properties());
  for (std::size_t i = 0; all && i < menu.menu_.items.size(); ++i)
    g_variant_builder_add(&found, "(i@a{sv})", static_cast<gint32>(i + 1), menu.item_properties(static_cast<int>(i)));
  gint32 id = 0;
  while (!all && g_variant_iter_next(ids, "i", &id)) {
    if (id == ROOT_ID) g_variant_builder_add(&found, "(i@a{sv})", id, root_properties());
    else if (const int position = menu.position_of(id); position >= 0)
      g_variant_builder_add(&found, "(i@a{sv})", id, menu.item_properties(position));
  }
  g_variant_iter_free(ids);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&found)));
}

// Builds the whole property set of the item and looks the name up in it; a name the item lacks,
// such as shortcut on an entry with no accelerator, is an INVALID_ARGS error.
void StatusNotifierMenu::menu_get_property(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const char* property = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &property);
  GVariant* properties = id == ROOT_ID ? root_properties() : nullptr;
  if (properties == nullptr) {
    const int position = menu.position_of(id);
    if (position < 0) return return_unknown_id(invocation, id);
    properties = menu.item_properties(position);
  }
  // The set is floating, so it is sunk here so that the lookup and unref act on a reference this
  // function owns; value keeps its own reference after the set goes.
  g_variant_ref_sink(properties);
  GVariant* value = g_variant_lookup_value(properties, property, nullptr);
  g_variant_unref(properties);
  if (value == nullptr)
    return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                 "menu item %d has no property %s", id, property);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

void StatusNotifierMenu::menu_event_call(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const char* event_id = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
  // Unknown ids are refused before any reply; the root is accepted and does nothing.
  if (menu.position_of(id) < 0 && id != ROOT_ID) return return_unknown_id(invocation, id);
  // Answered first: "退出" ends the program.
  const std::string event = event_id;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  menu.menu_event(id, event.c_str());
}

// Unknown ids are gathered into idErrors while the known events, their event ids copied into
// strings, are kept and handled after the reply, in the order sent: with events for ids 1 and 7 on
// a three-entry menu, the reply is [7] and only id 1 is handled.
void StatusNotifierMenu::menu_event_group(StatusNotifierMenu& menu, GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariantIter* events = nullptr;
  g_variant_get(parameters, "(a(isvu))", &events);
  std::vector<std::pair<gint32, std::string>> known;
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  gint32 id = 0;
  const char* event_id = nullptr;
  while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
    if (menu.position_of(id) < 0 && id != ROOT_ID) g_variant_builder_add(&errors, "i", id);
    else known.emplace_back(id, event_id);
  }
  g_variant_iter_free(events);
  // Answered first, as for a single event.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  for (const auto& [known_id, event] : known) menu.menu_event(known_id, event.c_str());
}

// The menu never changes, so nothing is ever to be updated before it shows.
void StatusNotifierMenu::menu_about_to_show(StatusNotifierMenu&, GVariant*, GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void StatusNotifierMenu::menu_about_to_show_group(StatusNotifierMenu&, GVariant*, GDBusMethodInvocation* invocation) {
  // Whatever ids are sent, the reply lists none needing an update and none in error.
  GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
  GVariant* no_errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", none, no_errors));
}

void StatusNotifierMenu::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // A linear search over seven names; a method not in the table gets the unknown-method error.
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
    if (method_name == name) return handle(*static_cast<StatusNotifierMenu*>(self), parameters, invocation);
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

GVariant* StatusNotifierMenu::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                               GError** error, gpointer) {
  const std::string_view property = name;
  // These values are the same for every menu, so self is not needed; IconThemePath is an empty
  // list since the entries have no icons.
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}
}  // namespace veyra::gtk
