#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string_view>

#include "embedded_files.hpp"

namespace veyra::gtk {

// The page's local origin: its files are served under this scheme and host.
inline constexpr std::string_view PAGE_SCHEME = "veyra";
inline constexpr std::string_view PAGE_ORIGIN = "veyra://localhost";
inline constexpr const char* PAGE_ENTRY_URI = "veyra://localhost/index.html";
// A URI pattern of the local origin, as WebKit's allow lists take it.
inline constexpr const char* PAGE_URI_PATTERN = "veyra://localhost/*";

// Whether `uri` is a document of the local origin.
bool is_local_page_uri(std::string_view uri);

// Serves the embedded files under the local origin of `context`, unpacked
// on every request. The origin counts as secure, so the page is a secure
// context like one served over https.
void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files);

}  // namespace veyra::gtk
