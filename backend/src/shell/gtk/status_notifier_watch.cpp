#include "status_notifier_watch.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace veyra::gtk {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr int BUS_TIMEOUT_MS = 1000;
// A failed registration is tried again after 100 ms, then twice as long each
// time up to 2 s, for a minute: what a panel that starts slowly needs.
constexpr guint FIRST_RETRY_MS = 100;
constexpr guint LONGEST_RETRY_MS = 2000;
constexpr gint64 RETRY_FOR_US = 60 * G_USEC_PER_SEC;
// Some watchers send no signal when their host goes; it is asked for anew.
constexpr guint HOST_POLL_MS = 3000;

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

// Takes the answer of an asynchronous call (null when it failed); false when
// the call was cancelled, as the watch's end cancels every call under way.
bool call_finished(GObject* source, GAsyncResult* result, GVariant** reply) {
  GError* error = nullptr;
  *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  return !cancelled;
}

}  // namespace

GVariant* call_bus(GDBusConnection* connection, const char* name, const char* path, const char* interface, const char* method,
                   GVariant* parameters, const char* reply_type) {
  return g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, nullptr, nullptr);
}

StatusNotifierWatch::StatusNotifierWatch(GDBusConnection* connection, std::string service, std::function<void(bool)> on_shown)
    : connection_(connection), cancellable_(g_cancellable_new()), service_(std::move(service)), on_shown_(std::move(on_shown)) {
  // Any sender: the watcher's name moves to a new owner when it restarts.
  watcher_signals_ = g_dbus_connection_signal_subscribe(connection_, nullptr, WATCHER_NAME, nullptr, WATCHER_PATH, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
  watcher_watch_ = g_bus_watch_name_on_connection(connection_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                  on_watcher_vanished, this, nullptr);
  for (const char* space : {"org.kde", "org.freedesktop"})
    host_name_signals_.push_back(g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", space,
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_name_owner_changed, this, nullptr));
}

StatusNotifierWatch::~StatusNotifierWatch() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  cancel_retry();
  if (host_poll_source_ != 0) g_source_remove(host_poll_source_);
  if (watcher_signals_ != 0) g_dbus_connection_signal_unsubscribe(connection_, watcher_signals_);
  for (const guint signals : host_name_signals_) g_dbus_connection_signal_unsubscribe(connection_, signals);
}

bool StatusNotifierWatch::shown_by_host() const {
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

void StatusNotifierWatch::register_with_watcher() {
  cancel_retry();
  g_dbus_connection_call(connection_, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS,
                         cancellable_, on_registration_done, this);
}

void StatusNotifierWatch::retry_registration() {
  const gint64 now = g_get_monotonic_time();
  if (failing_since_ == 0) failing_since_ = now;
  if (now - failing_since_ > RETRY_FOR_US) return;  // no watcher that answers: the XEmbed icon stays
  const guint pause = std::min(LONGEST_RETRY_MS, FIRST_RETRY_MS << std::min(failures_, 5u));
  ++failures_;
  cancel_retry();
  retry_source_ = g_timeout_add(pause, on_retry, this);
}

void StatusNotifierWatch::cancel_retry() {
  if (retry_source_ == 0) return;
  g_source_remove(retry_source_);
  retry_source_ = 0;
}

void StatusNotifierWatch::ask_for_host() {
  g_dbus_connection_call(connection_, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, cancellable_, on_host_answer, this);
}

void StatusNotifierWatch::set_shown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  if (on_shown_) on_shown_(shown);
}

void StatusNotifierWatch::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  watch->failing_since_ = 0;
  watch->failures_ = 0;
  watch->register_with_watcher();
}

void StatusNotifierWatch::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  watch->cancel_retry();
  watch->registered_ = false;
  watch->set_shown(false);
}

void StatusNotifierWatch::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                            GVariant*, gpointer self) {
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  const std::string_view name = signal;
  // A new panel: items register again, as the protocol asks.
  if (name == "StatusNotifierHostRegistered") {
    watch->failing_since_ = 0;
    watch->failures_ = 0;
    watch->register_with_watcher();
  } else if (name == "StatusNotifierHostUnregistered" && watch->registered_) {
    watch->ask_for_host();
  }
}

void StatusNotifierWatch::on_registration_done(GObject* source, GAsyncResult* result, gpointer self) {
  GVariant* reply = nullptr;
  if (!call_finished(source, result, &reply)) return;  // the item is gone
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  watch->registered_ = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  if (!watch->registered_) {
    // Often a watcher that owns its name but does not serve its object yet.
    watch->set_shown(false);
    watch->retry_registration();
    return;
  }
  watch->failing_since_ = 0;
  watch->failures_ = 0;
  watch->ask_for_host();
  if (watch->host_poll_source_ == 0) watch->host_poll_source_ = g_timeout_add(HOST_POLL_MS, on_host_poll, watch);
}

void StatusNotifierWatch::on_host_answer(GObject* source, GAsyncResult* result, gpointer self) {
  GVariant* reply = nullptr;
  if (!call_finished(source, result, &reply)) return;
  const bool host = says_host(reply);
  if (reply != nullptr) g_variant_unref(reply);
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  if (host || !watch->registered_) return watch->set_shown(watch->registered_ && host);
  // A host that does not register again with a watcher that restarted
  // (Debian's gtk-sni-tray-standalone) still shows every item the new one
  // announces: while a host holds its name on the bus, it counts.
  g_dbus_connection_call(watch->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                         nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, watch->cancellable_,
                         on_names_answer, watch);
}

void StatusNotifierWatch::on_names_answer(GObject* source, GAsyncResult* result, gpointer self) {
  GVariant* reply = nullptr;
  if (!call_finished(source, result, &reply)) return;
  const bool host = names_hold_host(reply);
  if (reply != nullptr) g_variant_unref(reply);
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  watch->set_shown(watch->registered_ && host);
}

void StatusNotifierWatch::on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                                GVariant* parameters, gpointer self) {
  const char* name = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, nullptr, nullptr);
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  // A host came or went: ask anew at once rather than at the next poll.
  if (is_host_name(name) && watch->registered_) watch->ask_for_host();
}

gboolean StatusNotifierWatch::on_retry(gpointer self) {
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  watch->retry_source_ = 0;
  watch->register_with_watcher();
  return G_SOURCE_REMOVE;
}

gboolean StatusNotifierWatch::on_host_poll(gpointer self) {
  auto* watch = static_cast<StatusNotifierWatch*>(self);
  if (!watch->registered_) {
    watch->host_poll_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  watch->ask_for_host();
  return G_SOURCE_CONTINUE;
}
}  // namespace veyra::gtk
