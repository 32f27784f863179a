/*
 * Launches the desktop's default handler for a URL through GIO, with the default display's launch
 * context when one exists, and reports a failed launch as an error Result.
 */
#include "gio_url_opener.hpp"

#include <gtk/gtk.h>

namespace veyra::gtk {

Result<void> GioUrlOpener::open_url(const std::string& url) {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* launch = display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), launch, &error);
  if (launch != nullptr) g_object_unref(launch);
  if (!opened) {
    // GIO's own message is used when it gives one; otherwise the URL names what failed.
    std::string message = error != nullptr ? error->message : "cannot open " + url;
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }
  return {};
}

}  // namespace veyra::gtk
