#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "embedded_files.hpp"
#include "result.hpp"

namespace veyra {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none

  bool operator==(const SemanticVersion&) const = default;
};

// major.minor.patch[-pre-release][+build], numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;     // the display name
  std::string version;  // as written in the build's project(), e.g. "0.1.5"
  SemanticVersion semantic;
  std::string identifier;
  std::string package_name;
  std::string author;
  std::string description;
};

// The one window the program has.
struct WindowConfig {
  std::string label;
  std::string content;  // the page file it opens
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = false;  // page zoom by keyboard or wheel
};

// Straight RGBA rows, top to bottom.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// Everything the shell is built with, fixed when the program is built.
struct AppContext {
  PackageInfo package;
  WindowConfig main_window;
  std::span<const EmbeddedFile> page_files;
  WindowIcon default_window_icon;
};

// Builds the context from the constants of the build and the embedded files;
// fails only if one of those constants is malformed.
Result<AppContext> generate_context(std::span<const EmbeddedFile> page_files,
                                    std::span<const std::uint8_t, WINDOW_ICON_BYTES> window_icon);

}  // namespace veyra
