#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace veyra::gtk {

// Whether the machine offers a GPU render node this user may open. Without
// one, every frame is drawn by the processor whatever WebKit is told.
bool has_gpu_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

// Called once before WebKit starts its processes. Without a GPU the web view
// draws in software from the start: setting up GL on a software rasteriser
// only to copy its frames costs seconds on a first start (shader compiles)
// and tens of MiB in every process. With a GPU, WebKit's defaults stay.
void choose_rendering();

// The page is one local document: no media, no WebGL, no storage of its own,
// no history to go back to, and nothing worth a large memory cache.
void tune_web_context(WebKitWebContext* context);
void tune_view_settings(WebKitSettings* settings);

}  // namespace veyra::gtk
