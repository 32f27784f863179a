#include "status_icon.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace veyra::gtk {

namespace {

using Kind = TrayIconEvent::Kind;
using Button = TrayIconEvent::Button;
using State = TrayIconEvent::ButtonState;

std::optional<Button> button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY: return Button::Left;
    case GDK_BUTTON_MIDDLE: return Button::Middle;
    case GDK_BUTTON_SECONDARY: return Button::Right;
    default: return std::nullopt;
  }
}

bool over_window(const GdkEventButton* event) {
  if (event->window == nullptr) return true;
  return event->x >= 0 && event->y >= 0 && event->x < gdk_window_get_width(event->window) &&
         event->y < gdk_window_get_height(event->window);
}

bool x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

GdkPixbuf* nearest_to_32(GList* icons) {
  GdkPixbuf* best = nullptr;
  int best_distance = 0;
  for (GList* node = icons; node != nullptr; node = node->next) {
    auto* pixbuf = GDK_PIXBUF(node->data);
    const int distance = std::abs(gdk_pixbuf_get_width(pixbuf) - 32) + std::abs(gdk_pixbuf_get_height(pixbuf) - 32);
    if (best == nullptr || distance < best_distance) {
      best = pixbuf;
      best_distance = distance;
    }
  }
  return best;
}

// GtkStatusIcon is deprecated in GTK 3 but is still how a program reaches an
// XEmbed tray; its calls live here alone, where the deprecation warnings are
// silenced, so every other deprecated call still warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The icon window's WM_CLASS, apart from the main window's; trays may sort
// by it. gtk_status_icon_set_name would set it by taking the window down and
// building it anew while the tray embeds it, which leaves GDK thawing
// updates it never froze (a Gdk-CRITICAL at every start): the property is
// written on the window instead, and again on every window GTK builds for
// the icon later (after a tray restart).
void name_icon_window(GdkWindow* window) {
  static constexpr char CLASS[] = "veyra-tray\0veyra-tray";
  gdk_property_change(window, gdk_atom_intern_static_string("WM_CLASS"), gdk_atom_intern_static_string("STRING"), 8,
                      GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(CLASS), sizeof CLASS);
}

void on_icon_window_realized(GtkWidget* widget, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget)) name_icon_window(window);
}

void name_status_icon(GtkStatusIcon* icon) {
  GdkDisplay* display = gdk_display_get_default();
  const guint32 id = gtk_status_icon_get_x11_window_id(icon);
  GdkWindow* window = id != 0 ? gdk_x11_window_lookup_for_display(GDK_X11_DISPLAY(display), id) : nullptr;
  if (window == nullptr) return;
  name_icon_window(window);
  gpointer widget = nullptr;
  gdk_window_get_user_data(window, &widget);
  if (widget != nullptr) g_signal_connect_after(widget, "realize", G_CALLBACK(on_icon_window_realized), nullptr);
}

GObject* new_status_icon(GdkPixbuf* pixbuf, const std::string& tooltip, bool visible) {
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
  name_status_icon(icon);
  // No title: it would become the icon window's WM_NAME, which is the main
  // window's own ("Veyra") and would make the two look alike from outside.
  gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
  gtk_status_icon_set_visible(icon, visible ? TRUE : FALSE);
  return G_OBJECT(icon);
}

void hide_status_icon(GObject* icon) { gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), FALSE); }
bool status_icon_embedded(GObject* icon) { return gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon)); }

#pragma GCC diagnostic pop

Result<void> add_item(GtkWidget* menu, const TrayMenuItem& item, GCallback on_activate, gpointer binding) {
  guint key = 0;
  GdkModifierType mods{};
  if (item.accelerator) {
    gtk_accelerator_parse(item.accelerator->c_str(), &key, &mods);
    if (key == 0 && mods == 0)
      return fail("invalid accelerator \"" + *item.accelerator + "\" of the tray menu item \"" + item.id + "\"");
  }
  GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
  gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
  if (item.accelerator) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
  g_signal_connect(widget, "activate", on_activate, binding);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  return {};
}

}  // namespace

Icon icon_from_pixbuf(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Icon icon{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  icon.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      icon.rgba.insert(icon.rgba.end(), {pixel[0], pixel[1], pixel[2], alpha ? pixel[3] : guchar{255}});
    }
  }
  return icon;
}

Result<GdkPixbuf*> pixbuf_from_icon(const Icon& icon) {
  const std::size_t expected = static_cast<std::size_t>(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected)
    return fail("the tray icon's image is not " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " RGBA");
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height));
  if (pixbuf == nullptr) return fail("the tray icon's image cannot be allocated");
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t row_bytes = static_cast<std::size_t>(icon.width) * 4;
  for (std::uint32_t y = 0; y < icon.height; ++y)
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * stride, icon.rgba.data() + y * row_bytes, row_bytes);
  return pixbuf;
}

StatusIconTray::~StatusIconTray() { remove(); }

void StatusIconTray::drop_status_icon() {
  if (status_icon_ == nullptr) return;
  hide_status_icon(status_icon_);
  g_object_unref(status_icon_);
  status_icon_ = nullptr;
}

// An icon offered again is a new one, with a window the tray has never seen:
// GDK counts the icon window's maps and unmaps to freeze and thaw its
// drawing, and a window hidden and shown again while the tray embeds it
// gets a map without its unmap (a Gdk-CRITICAL "thaw_toplevel_updates").
void StatusIconTray::make_status_icon() {
  if (status_icon_ != nullptr || pixbuf_ == nullptr || !x11_display()) return;
  status_icon_ = new_status_icon(pixbuf_, tooltip_, true);
  g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(status_icon_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
}

void StatusIconTray::remove() {
  drop_status_icon();
  if (pixbuf_ != nullptr) {
    g_object_unref(pixbuf_);
    pixbuf_ = nullptr;
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
  // No event loop runs any more to send the unmapping to the tray.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

bool StatusIconTray::shown_on_desktop() { return status_icon_ != nullptr && status_icon_embedded(status_icon_); }

void StatusIconTray::set_offered(bool offered) {
  offered_ = offered;
  if (offered) make_status_icon();
  else drop_status_icon();
}

Result<Icon> StatusIconTray::default_window_icon() {
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* best = nearest_to_32(icons);
  if (best == nullptr) {
    g_list_free(icons);
    return fail("the application has no default window icon");
  }
  Icon icon = icon_from_pixbuf(best);
  g_list_free(icons);
  return icon;
}

Result<void> StatusIconTray::create_tray_icon(TrayIconOptions options, TrayHandlers handlers) {
  if (menu_ != nullptr) return fail("the tray icon already exists");
  auto pixbuf = pixbuf_from_icon(options.icon);
  if (!pixbuf) return fail(pixbuf.error());

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  std::vector<std::unique_ptr<ItemBinding>> bindings;
  for (const auto& item : options.menu.items) {
    bindings.push_back(std::make_unique<ItemBinding>(ItemBinding{this, item.id}));
    auto added = add_item(menu, item, G_CALLBACK(on_item_activate), bindings.back().get());
    if (!added) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      g_object_unref(*pixbuf);
      return fail(added.error());
    }
  }
  gtk_widget_show_all(menu);

  menu_ = menu;
  bindings_ = std::move(bindings);
  handlers_ = std::move(handlers);
  menu_on_left_click_ = options.menu_on_left_click;
  pixbuf_ = *pixbuf;
  tooltip_ = options.tooltip;
  // XEmbed is X11's alone: elsewhere (Wayland) GtkStatusIcon has no window
  // to draw into and only complains, so the menu stays without an icon.
  if (offered_) make_status_icon();
  return {};
}

void StatusIconTray::report(const TrayIconEvent& event) {
  if (handlers_.on_icon) handlers_.on_icon(event);
}

void StatusIconTray::popup_menu(const GdkEvent* trigger) { gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger); }

void StatusIconTray::open_menu_at(int x, int y) {
  // Screen points and the root window are X11's: a Wayland panel shows the
  // item's exported menu itself.
  if (menu_ == nullptr || !x11_display()) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkScreen* screen = nullptr;
  if (x == 0 && y == 0 && pointer != nullptr) gdk_device_get_position(pointer, &screen, &x, &y);
  if (screen == nullptr) screen = gdk_display_get_default_screen(display);
  GdkWindow* root = gdk_screen_get_root_window(screen);
  // GTK takes the grab for the device and time of the event that opened a
  // menu, and warns without one; a panel's call brings none, so the menu
  // opens as on a click of the pointer, now, at the point asked for.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
  const GdkRectangle point{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

// A press only reports itself: the click is the release. Claiming the press
// keeps GtkStatusIcon from turning it into "activate" or "popup-menu" too.
gboolean StatusIconTray::on_button_press(GObject*, GdkEventButton* event, gpointer self) {
  const auto button = button_of(event->button);
  if (!button) return FALSE;
  const Kind kind = event->type == GDK_BUTTON_PRESS ? Kind::Click : Kind::DoubleClick;
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)
    static_cast<StatusIconTray*>(self)->report(TrayIconEvent{kind, *button, State::Down});
  return TRUE;
}

gboolean StatusIconTray::on_button_release(GObject*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<StatusIconTray*>(self);
  const auto button = button_of(event->button);
  if (!button) return FALSE;
  // A press on the icon grabs the pointer, so its release may come from
  // elsewhere; only one over the icon is a click.
  if (!over_window(event)) return TRUE;
  tray->report(TrayIconEvent{Kind::Click, *button, State::Up});
  if (*button == Button::Right || (*button == Button::Left && tray->menu_on_left_click_))
    tray->popup_menu(reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

// Reached from the keyboard (the icon focused, Space or Enter): the same as a
// left click.
void StatusIconTray::on_activate(GObject*, gpointer self) {
  auto* tray = static_cast<StatusIconTray*>(self);
  tray->report(TrayIconEvent{Kind::Click, Button::Left, State::Up});
  if (tray->menu_on_left_click_) tray->popup_menu(nullptr);
}

// Reached from the keyboard (the Menu key): opens the menu only.
void StatusIconTray::on_popup_menu(GObject*, guint, guint, gpointer self) {
  static_cast<StatusIconTray*>(self)->popup_menu(nullptr);
}

void StatusIconTray::on_item_activate(GtkMenuItem*, gpointer binding) {
  const auto* bound = static_cast<ItemBinding*>(binding);
  if (bound->tray->handlers_.on_menu) bound->tray->handlers_.on_menu(bound->id);
}

}  // namespace veyra::gtk
