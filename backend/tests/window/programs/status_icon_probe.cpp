// A GTK program with nothing but the status-icon tray, for the tray host's
// tests under Xvfb: it sets a default window icon, builds the tray icon with a
// two-item menu and writes one line to standard output for everything that
// happens, so a test can drive it with xdotool and read what it saw:
//
//   default-icon <w>x<h> <rgba of the first pixel>
//   embedded <xid>            the tray took the icon; <xid> is its window
//   icon <kind> <button> <state>
//   menu <id>
//   menu-shown <xid>          the menu's window is mapped
//   menu-hidden
//
// It ends when its standard input closes (or on "menu quit"). With
// --menu-on-right-only the left button opens no menu.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "status_icon.hpp"

namespace {

using veyra::TrayIconEvent;

const char* kind_name(TrayIconEvent::Kind kind) {
  switch (kind) {
    case TrayIconEvent::Kind::Click: return "click";
    case TrayIconEvent::Kind::DoubleClick: return "double-click";
    case TrayIconEvent::Kind::Enter: return "enter";
    case TrayIconEvent::Kind::Move: return "move";
    case TrayIconEvent::Kind::Leave: return "leave";
  }
  return "?";
}

const char* button_name(TrayIconEvent::Button button) {
  switch (button) {
    case TrayIconEvent::Button::Left: return "left";
    case TrayIconEvent::Button::Right: return "right";
    case TrayIconEvent::Button::Middle: return "middle";
  }
  return "?";
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

GdkPixbuf* square(int size, guint32 rgba, gboolean alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgba);
  return pixbuf;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void on_embedded(GObject* icon, GParamSpec*, gpointer) {
  auto* status_icon = GTK_STATUS_ICON(icon);
  if (gtk_status_icon_is_embedded(status_icon)) say("embedded " + std::to_string(gtk_status_icon_get_x11_window_id(status_icon)));
}
#pragma GCC diagnostic pop

gboolean on_menu_mapped(GtkWidget* menu, GdkEvent*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
  say("menu-shown " + std::to_string(gdk_x11_window_get_xid(window)));
  return FALSE;
}

gboolean on_menu_unmapped(GtkWidget*, GdkEvent*, gpointer) {
  say("menu-hidden");
  return FALSE;
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  char buffer[256];
  if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) gtk_main_quit();
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool menu_on_left_click = !(argc > 1 && std::string(argv[1]) == "--menu-on-right-only");
  GList* icons = nullptr;
  icons = g_list_append(icons, square(16, 0x0000ffff, TRUE));
  icons = g_list_append(icons, square(32, 0xff800000, FALSE));
  icons = g_list_append(icons, square(48, 0x00ff00ff, TRUE));
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);

  veyra::gtk::StatusIconTray tray;
  auto icon = tray.default_window_icon();
  if (!icon) {
    say("error " + icon.error());
    return 1;
  }
  char first_pixel[16];
  std::snprintf(first_pixel, sizeof first_pixel, "%02x%02x%02x%02x", icon->rgba[0], icon->rgba[1], icon->rgba[2], icon->rgba[3]);
  say("default-icon " + std::to_string(icon->width) + "x" + std::to_string(icon->height) + " " + first_pixel);
  veyra::TrayIconOptions options{
      *icon, "Veyra", {{{"show", "显示窗口", true, std::nullopt}, {"quit", "退出", true, std::nullopt}}}, menu_on_left_click};
  veyra::TrayHandlers handlers{
      [](std::string_view id) {
        say("menu " + std::string(id));
        if (id == "quit") gtk_main_quit();
      },
      [](const TrayIconEvent& event) {
        say(std::string("icon ") + kind_name(event.kind) + " " + button_name(event.button) + " " +
            (event.state == TrayIconEvent::ButtonState::Up ? "up" : "down"));
      },
  };
  if (auto created = tray.create_tray_icon(options, handlers); !created) {
    say("error " + created.error());
    return 1;
  }
  g_signal_connect(tray.status_icon(), "notify::embedded", G_CALLBACK(on_embedded), nullptr);
  on_embedded(tray.status_icon(), nullptr, nullptr);
  GtkWidget* menu = GTK_WIDGET(tray.menu());
  g_signal_connect(gtk_widget_get_toplevel(menu), "map-event", G_CALLBACK(on_menu_mapped), nullptr);
  g_signal_connect(gtk_widget_get_toplevel(menu), "unmap-event", G_CALLBACK(on_menu_unmapped), nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
