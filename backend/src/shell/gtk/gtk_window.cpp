/*
 * Wraps a GtkWindow in a ShellWindow that follows it through a GObject weak pointer: once GTK
 * destroys the window, GLib sets the pointer to null, and each operation then fails as gone
 * instead of using the destroyed widget.
 */
#include "gtk_window.hpp"

namespace veyra::gtk {
namespace {

Result<void> gone() { return fail("window is gone"); }

}  // namespace

GtkShellWindow::GtkShellWindow(GtkWindow* window) : window_(window) {
  // GLib writes null into window_ when the window is destroyed, so the destructor must drop this
  // registration while the window still lives, or GLib would later write into a freed wrapper.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

GtkShellWindow::~GtkShellWindow() {
  if (window_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

Result<void> GtkShellWindow::show() {
  if (window_ == nullptr) return gone();
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Result<void> GtkShellWindow::hide() {
  if (window_ == nullptr) return gone();
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<void> GtkShellWindow::unminimize() {
  if (window_ == nullptr) return gone();
  gtk_window_deiconify(window_);
  return {};
}

Result<void> GtkShellWindow::set_focus() {
  if (window_ == nullptr) return gone();
  // present() also raises the window and asks the window manager for focus.
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
  return {};
}

Result<bool> GtkShellWindow::is_visible() {
  if (window_ == nullptr) return fail("window is gone");
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

Result<bool> GtkShellWindow::is_minimized() {
  if (window_ == nullptr) return fail("window is gone");
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window not yet realized has no GdkWindow, so it cannot be iconified and counts as not
  // minimized.
  if (surface == nullptr) return false;
  return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

}  // namespace veyra::gtk
