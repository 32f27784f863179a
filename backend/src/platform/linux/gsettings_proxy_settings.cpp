#include "linux/gsettings_proxy_settings.hpp"

#include <array>

namespace veyra::platform {
namespace {

constexpr std::string_view PROXY_SCHEMA = "org.gnome.system.proxy";

// GVariant text of a string; the hosts written here hold no quote or backslash.
std::string variant_string(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

Result<void> GsettingsProxySettings::set(std::string_view schema, std::string_view key, std::string value) {
  return run_proxy_tool(launcher_, "gsettings", {"set", std::string(schema), std::string(key), std::move(value)});
}

Result<void> GsettingsProxySettings::write_enabled(bool enabled) {
  return set(PROXY_SCHEMA, "mode", enabled ? "manual" : "none");
}

Result<void> GsettingsProxySettings::write_server(std::string_view host, std::uint16_t port) {
  for (const std::string_view protocol : std::array<std::string_view, 3>{"http", "https", "socks"}) {
    const std::string schema = std::string(PROXY_SCHEMA) + "." + std::string(protocol);
    if (auto written = set(schema, "host", variant_string(host)); !written) return written;
    if (auto written = set(schema, "port", std::to_string(port)); !written) return written;
  }
  return {};
}

}  // namespace veyra::platform
