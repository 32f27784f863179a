#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "application_context.hpp"
#include "bridge.hpp"
#include "url_opener.hpp"

namespace veyra::gtk {

struct MainWindowParts {
  WebKitWebContext* web_context = nullptr;
  UrlOpener* opener = nullptr;  // for new-window requests with http or https addresses
  PageCallHandler on_call;
  bool controlled_by_automation = false;  // test builds only
  // Test builds only: run in the page's own world before its scripts.
  std::string page_world_script;
};

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The main window as the configuration fixes it, showing the local page:
// navigation away from the local origin is refused, a request for a new
// window with an http or https address goes to the system browser and any
// other is dropped, and page zoom by keyboard, wheel or pinch is off.
MainWindow create_main_window(GtkApplication* application, const WindowConfig& config, const WindowIcon& icon,
                              MainWindowParts parts);

// The default window icon as a pixbuf (a new reference).
GdkPixbuf* window_icon_pixbuf(const WindowIcon& icon);

}  // namespace veyra::gtk
