/*
 * Asks the bus daemon itself, with one blocking NameHasOwner call, whether a name is owned at this
 * moment.
 */
#pragma once

#include <gio/gio.h>

#include <string>

namespace veyra::window_testing {

// Whether `name` has an owner on the test's own session bus right now.
inline bool session_bus_name_has_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // The timeout is 5000 ms; a failed or timed-out call leaves reply null, so owned stays FALSE and
  // an error reads the same as no owner.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

}  // namespace veyra::window_testing
