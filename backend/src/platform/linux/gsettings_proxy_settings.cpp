#include "linux/gsettings_proxy_settings.hpp"

#include <array>

namespace veyra::platform {
namespace {

constexpr std::string_view PROXY_SCHEMA = "org.gnome.system.proxy";

// GVariant text of a string; the hosts written here hold no quote or backslash.
std::string variant_string(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string setting_name(std::string_view schema, std::string_view key) { return std::string(schema) + " " + std::string(key); }

}  // namespace

Result<std::map<std::string, std::string>> GsettingsProxySettings::read_all() {
  const auto listing = read_proxy_tool(launcher_, "gsettings", {"list-recursively", std::string(PROXY_SCHEMA)});
  if (!listing) return fail(listing.error());
  // One line per key: the schema, the key and the value, a blank between.
  // The tool prints every value on one line, escaping line breaks in texts.
  std::map<std::string, std::string> values;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto schema_end = line.find(' ');
    const auto key_end = schema_end == std::string_view::npos ? schema_end : line.find(' ', schema_end + 1);
    if (key_end == std::string_view::npos) continue;
    values[std::string(line.substr(0, key_end))] = std::string(line.substr(key_end + 1));
  }
  return values;
}

Result<void> GsettingsProxySettings::write(const std::vector<Setting>& settings) {
  for (const auto& setting : settings)
    if (auto written = run_proxy_tool(launcher_, "gsettings", {"set", setting.schema, setting.key, setting.value}); !written)
      return written;
  const auto held = read_all();
  if (!held) return fail(held.error());
  for (const auto& setting : settings) {
    const std::string name = setting_name(setting.schema, setting.key);
    const auto found = held->find(name);
    if (found != held->end() && found->second == setting.value) continue;
    const std::string read_back = found == held->end() ? "读不到这一项" : "读回 " + found->second;
    return fail("系统代理设置失败：桌面设置没有保存 " + name + "（写入 " + setting.value + "，" + read_back + "）");
  }
  return {};
}

Result<void> GsettingsProxySettings::write_enabled(bool enabled) {
  std::string mode = "'manual'";
  if (!enabled) {
    // Leaving an automatic configuration working is what switching off means
    // on Windows too, where only the manual proxy's flag is cleared.
    const auto current = read_all();
    if (!current) return fail(current.error());
    const auto autoconfig = current->find(setting_name(PROXY_SCHEMA, "autoconfig-url"));
    const bool has_autoconfig = autoconfig != current->end() && autoconfig->second != "''";
    mode = has_autoconfig ? "'auto'" : "'none'";
  }
  return write({{std::string(PROXY_SCHEMA), "mode", mode}});
}

Result<void> GsettingsProxySettings::write_server(std::string_view host, std::uint16_t port) {
  std::vector<Setting> settings;
  for (const std::string_view protocol : std::array<std::string_view, 3>{"http", "https", "socks"}) {
    const std::string schema = std::string(PROXY_SCHEMA) + "." + std::string(protocol);
    settings.push_back({schema, "host", variant_string(host)});
    settings.push_back({schema, "port", std::to_string(port)});
  }
  return write(settings);
}

}  // namespace veyra::platform
