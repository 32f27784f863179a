/*
 * Parses the build's package version as a semantic version and builds the application context from
 * the build's constants, the embedded page files and the window icon. parse_semantic_version first
 * cuts off the build part after the first '+', then the pre-release part after the first '-' of
 * what remains. The rest must then split into exactly three numbers, which version_number reads.
 * generate_context fails only when that parse fails.
 */
#include "application_context.hpp"

#include <charconv>

#include "package_info.hpp"
#include "shell.hpp"

namespace veyra {
namespace {

Result<std::uint64_t> version_number(std::string_view text, std::string_view whole) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  // The whole text must be consumed and fit in 64 bits, and a leading zero is allowed only for "0"
  // itself: "0" passes, while "01", "" and "1a" fail, each error quoting the whole version.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || (text.size() > 1 && text.front() == '0'))
    return fail("invalid version \"" + std::string(whole) + "\"");
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // Each dot-separated part must be non-empty and made only of ASCII letters, digits and '-':
  // "rc.1" passes, while "rc..1" and "rc." fail on their empty part.
  while (start <= text.size()) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (const char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // Splitting at '+' first keeps a '-' inside the build part from being read as a pre-release:
  // "1.2.3-rc.1+b-5" gives build "b-5" and pre-release "rc.1".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build)) return fail("invalid version \"" + std::string(text) + "\"");
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) return fail("invalid version \"" + std::string(text) + "\"");
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos)
    return fail("invalid version \"" + std::string(text) + "\"");
  auto major = version_number(core.substr(0, first), text);
  auto minor = version_number(core.substr(first + 1, second - first - 1), text);
  auto patch = version_number(core.substr(second + 1), text);
  // All three numbers are parsed, but only the first failure is reported, in the order major,
  // minor, patch.
  if (!major) return fail(major.error());
  if (!minor) return fail(minor.error());
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

Result<AppContext> generate_context(std::span<const EmbeddedFile> page_files,
                                    std::span<const std::uint8_t, WINDOW_ICON_BYTES> window_icon) {
  // A malformed version constant makes this fail, and start-up then fails with it.
  auto semantic = parse_semantic_version(PACKAGE_VERSION);
  if (!semantic) return fail(semantic.error());

  AppContext context;
  context.package = PackageInfo{PRODUCT_NAME, PACKAGE_VERSION, std::move(*semantic), APP_IDENTIFIER,
                                PACKAGE_NAME, PACKAGE_AUTHOR,  PACKAGE_DESCRIPTION};
  context.main_window = WindowConfig{
      .label = std::string(MAIN_WINDOW_LABEL),
      .content = "index.html",
      .title = PRODUCT_NAME,
      .width = 1180,
      .height = 760,
      .min_width = 1040,
      .min_height = 680,
      .resizable = true,
      .visible = true,
      .focus = true,
      .zoom_hotkeys = false,
  };
  // The spans only view the embedded data, so that data must outlive the context.
  context.page_files = page_files;
  context.default_window_icon = WindowIcon{WINDOW_ICON_SIDE, WINDOW_ICON_SIDE, window_icon};
  return context;
}

}  // namespace veyra
