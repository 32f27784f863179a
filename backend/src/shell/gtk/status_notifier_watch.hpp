#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace veyra::gtk {

// A tray item's registration with the StatusNotifierWatcher and whether a
// host (a panel) shows it. The item registers whenever a watcher is on the
// session bus, again after a watcher comes back or a host registers with
// it; a watcher may take its name before it serves its object, so a failed
// registration is tried again, with a growing pause, for as long as a slow
// panel takes to start. A host is there when the watcher says so, or when a
// host holds its name on the bus: one that does not register again with a
// restarted watcher (Debian's gtk-sni-tray-standalone) still shows the
// items it announces. Everything runs on the thread that created it.
class StatusNotifierWatch {
 public:
  // `on_shown` hears each change: registered while a host is there (true),
  // or no longer (false).
  StatusNotifierWatch(GDBusConnection* connection, std::string service, std::function<void(bool)> on_shown);
  ~StatusNotifierWatch();
  StatusNotifierWatch(const StatusNotifierWatch&) = delete;
  StatusNotifierWatch& operator=(const StatusNotifierWatch&) = delete;

  // Registered, and a host is there (asked on the bus).
  bool shown_by_host() const;

 private:
  void register_with_watcher();
  void retry_registration();
  void cancel_retry();
  void ask_for_host();
  void set_shown(bool shown);

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                                gpointer self);
  static void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                                    gpointer self);
  static void on_registration_done(GObject* source, GAsyncResult* result, gpointer self);
  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
  static void on_names_answer(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_retry(gpointer self);
  static gboolean on_host_poll(gpointer self);

  GDBusConnection* connection_;
  GCancellable* cancellable_;
  std::string service_;
  std::function<void(bool)> on_shown_;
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
};

// A call on the session bus that waits at most a second for its answer;
// null on any failure. No service is started for it.
GVariant* call_bus(GDBusConnection* connection, const char* name, const char* path, const char* interface, const char* method,
                   GVariant* parameters, const char* reply_type);

}  // namespace veyra::gtk
