#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veyra {

// One file of the page's build output as the program carries it: its path
// key (beginning with "/") and its body as a brotli stream.
struct EmbeddedFile {
  std::string_view path;
  std::span<const std::uint8_t> stored;
};

// The default window icon: straight RGBA rows, top to bottom.
inline constexpr std::size_t WINDOW_ICON_SIDE = 32;
inline constexpr std::size_t WINDOW_ICON_BYTES = WINDOW_ICON_SIDE * WINDOW_ICON_SIDE * 4;

// Generated at build time from dist/ and backend/icons/ (tools/embed_files.cpp).
std::span<const EmbeddedFile> embedded_page_files();
std::span<const std::uint8_t, WINDOW_ICON_BYTES> embedded_window_icon();

}  // namespace veyra
