#include "web_view_tuning.hpp"

#include <unistd.h>

#include <system_error>

namespace veyra::gtk {
namespace {

bool& software_rendering() {
  static bool software = false;
  return software;
}

}  // namespace

bool has_gpu_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    if (access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void choose_rendering() {
  // The test build draws as the shipped program does, so the window tests
  // see what users see (they take their pictures from the display, as
  // WebKit's automation screenshots never finish on its software paths).
  software_rendering() = !has_gpu_render_node();
  // The web process inherits this; a user's own choice stays.
  if (software_rendering()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

void tune_web_context(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void tune_view_settings(WebKitSettings* settings) {
  if (software_rendering()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
}

}  // namespace veyra::gtk
