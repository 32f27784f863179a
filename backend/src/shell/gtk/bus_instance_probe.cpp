/*
 * Checks whether a running instance that owns the application's session-bus name still answers
 * within a deadline. It first asks the bus daemon whether anyone owns the name, then calls
 * DescribeAll on the instance's actions object without auto-starting it. Only a timeout counts as
 * a failure, reported as NOT_ANSWERING. A missing bus, no owner or any other error all count as
 * success.
 */
#include "bus_instance_probe.hpp"

#include <gio/gio.h>

#include "instance_lock.hpp"

namespace veyra::gtk {
namespace {

// The object path GApplication exports the application at.
std::string object_path_of(const std::string& app_id) {
  // For example, "org.ex-ample.App" becomes "/org/ex_ample/App".
  std::string path = "/" + app_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  }
  return path;
}

bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // If the call fails, owned stays FALSE, so a daemon that does not reply reads as no owner.
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

}  // namespace

Result<void> running_instance_answers(const std::string& app_id, std::chrono::milliseconds deadline) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus there is no instance to probe, so the result is success.
  if (bus == nullptr) return {};
  Result<void> outcome;
  if (name_has_owner(bus, app_id)) {
    // What the hand-over asks first, served by the running instance's main
    // loop: a process that is stopped, or whose loop hangs, does not answer.
    GError* error = nullptr;
    // NO_AUTO_START keeps the bus from launching a new instance, and the deadline in milliseconds
    // is the call's timeout.
    GVariant* reply = g_dbus_connection_call_sync(bus, app_id.c_str(), object_path_of(app_id).c_str(), "org.gtk.Actions",
                                                  "DescribeAll", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  static_cast<int>(deadline.count()), nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
      // Any error other than a timeout, such as the owner leaving mid-call, leaves the outcome as
      // success.
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) outcome = fail(std::string(InstanceLock::NOT_ANSWERING));
      g_error_free(error);
    }
  }
  g_object_unref(bus);
  return outcome;
}

}  // namespace veyra::gtk
