#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "tray_host.hpp"

namespace veyra::gtk {

// The tray icon for XEmbed system trays, through GtkStatusIcon. Button
// releases over the icon are the clicks; the menu opens on the release of
// the right button, and of the left one when the options ask for it.
class StatusIconTray final : public TrayHost {
 public:
  StatusIconTray() = default;
  ~StatusIconTray() override;
  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

  // The 32x32 image of GTK's default window icon list (the nearest size when
  // there is no 32x32 one).
  Result<Icon> default_window_icon() override;
  Result<void> create_tray_icon(TrayIconOptions options, TrayHandlers handlers) override;
  // Whether an XEmbed tray holds the icon now.
  bool shown_on_desktop() override;
  // Takes the icon out of the tray at once; nothing is reported after it.
  void remove();
  // Offers the icon to an XEmbed tray (the default) or keeps it out of every
  // tray; also before the icon is created. An X11 display only.
  void set_offered(bool offered);
  // Opens the menu at a point of the screen, as a panel asks for it with no
  // event of ours to open it from; (0, 0), which panels send when they do
  // not know, means at the pointer.
  void open_menu_at(int x, int y);

  // For tests: the status icon once created, else null.
  GObject* status_icon() const { return status_icon_; }
  GtkMenu* menu() const { return menu_ ? GTK_MENU(menu_) : nullptr; }

 private:
  struct ItemBinding {
    StatusIconTray* tray;
    std::string id;
  };

  void make_status_icon();
  void drop_status_icon();
  void report(const TrayIconEvent& event);
  void popup_menu(const GdkEvent* trigger);

  static gboolean on_button_press(GObject* icon, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GObject* icon, GdkEventButton* event, gpointer self);
  static void on_activate(GObject* icon, gpointer self);
  static void on_popup_menu(GObject* icon, guint button, guint time, gpointer self);
  static void on_item_activate(GtkMenuItem* item, gpointer binding);

  GObject* status_icon_ = nullptr;
  GdkPixbuf* pixbuf_ = nullptr;
  std::string tooltip_;
  GtkWidget* menu_ = nullptr;
  TrayHandlers handlers_;
  bool menu_on_left_click_ = false;
  bool offered_ = true;
  std::vector<std::unique_ptr<ItemBinding>> bindings_;
};

// GdkPixbuf and Icon: both straight RGBA; a pixbuf without alpha becomes opaque.
Icon icon_from_pixbuf(GdkPixbuf* pixbuf);
Result<GdkPixbuf*> pixbuf_from_icon(const Icon& icon);

}  // namespace veyra::gtk
