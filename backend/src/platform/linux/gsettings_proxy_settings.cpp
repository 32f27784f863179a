#include "linux/gsettings_proxy_settings.hpp"

#include <array>
#include <charconv>
#include <system_error>

#include "files.hpp"
#include "linux/system_programs.hpp"

namespace veyra::platform {
namespace {

constexpr std::string_view PROXY_SCHEMA = "org.gnome.system.proxy";
constexpr std::array<std::string_view, 3> PROTOCOLS{"http", "https", "socks"};

// GVariant text of a string; the hosts written here hold no quote or backslash.
std::string variant_string(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string setting_name(std::string_view schema, std::string_view key) { return std::string(schema) + " " + std::string(key); }

std::string protocol_schema(std::string_view protocol) { return std::string(PROXY_SCHEMA) + "." + std::string(protocol); }

std::string value_of(const std::map<std::string, std::string>& values, std::string_view schema, std::string_view key) {
  const auto found = values.find(setting_name(schema, key));
  return found == values.end() ? std::string() : found->second;
}

std::string mode_of(const std::map<std::string, std::string>& values) { return value_of(values, PROXY_SCHEMA, "mode"); }

// A manual proxy whose every server is `host` at `port`: the shape a switch-on writes.
bool points_at(const std::map<std::string, std::string>& values, std::string_view host, std::uint16_t port) {
  if (mode_of(values) != "'manual'") return false;
  for (const auto protocol : PROTOCOLS) {
    const std::string schema = protocol_schema(protocol);
    if (value_of(values, schema, "host") != variant_string(host) || value_of(values, schema, "port") != std::to_string(port))
      return false;
  }
  return true;
}

// One line per key: the schema, the key and the value, a blank between, as
// `gsettings list-recursively` prints them (every value on one line, line
// breaks in texts escaped).
std::map<std::string, std::string> parse_listing(std::string_view listing) {
  std::map<std::string, std::string> values;
  std::string_view rest = listing;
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

std::string listing_of(const std::map<std::string, std::string>& values) {
  std::string listing;
  for (const auto& [name, value] : values) listing += name + " " + value + "\n";
  return listing;
}

// The keys a switch-on changes, as they read before it.
std::map<std::string, std::string> switched_keys(const std::map<std::string, std::string>& values) {
  std::map<std::string, std::string> kept;
  const auto keep = [&](std::string_view schema, std::string_view key) {
    const std::string name = setting_name(schema, key);
    if (const auto found = values.find(name); found != values.end()) kept.insert(*found);
  };
  keep(PROXY_SCHEMA, "mode");
  for (const auto protocol : PROTOCOLS)
    for (const char* key : {"host", "port"}) keep(protocol_schema(protocol), key);
  return kept;
}

constexpr std::size_t KEPT_FILE_LIMIT = 64 * 1024;

}  // namespace

Result<std::string> GsettingsProxySettings::run_tool(const std::vector<std::string>& args) {
  if (!tool_) {
    auto found = find_system_program("gsettings");
    if (!found) return fail("系统代理设置失败：" + found.error());
    tool_ = std::move(*found);
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(switch_deadline_ - Clock::now());
  if (left <= std::chrono::milliseconds(0)) return fail(proxy_switch_timed_out("gsettings", limits_.whole_switch));
  const bool cut_short = left < limits_.run;
  auto run = read_proxy_tool(launcher_, *tool_, args, cut_short ? left : limits_.run);
  // A run that the switch's own limit ended says so, rather than naming the
  // shorter time it was left.
  if (!run && cut_short && Clock::now() >= switch_deadline_) return fail(proxy_switch_timed_out("gsettings", limits_.whole_switch));
  return run;
}

Result<GsettingsProxySettings::Values> GsettingsProxySettings::read_all() {
  const auto listing = run_tool({"list-recursively", std::string(PROXY_SCHEMA)});
  if (!listing) return fail(listing.error());
  return parse_listing(*listing);
}

void GsettingsProxySettings::keep_before_switch_on() {
  if (!kept_file_) return;
  const auto file = kept_file_();
  if (!file) return;
  std::error_code error;
  std::filesystem::create_directories(file->parent_path(), error);
  // Without it, a run that ends before it switches off leaves the next
  // start only the mode "none" to put back.
  (void)replace_file_privately(*file, listing_of(switched_keys(*before_switch_on_)));
}

std::optional<GsettingsProxySettings::Values> GsettingsProxySettings::kept_before_switch_on() {
  if (!kept_file_) return std::nullopt;
  const auto file = kept_file_();
  if (!file) return std::nullopt;
  const auto text = read_whole_file(*file, KEPT_FILE_LIMIT);
  if (!text) return std::nullopt;
  auto values = parse_listing(*text);
  if (mode_of(values).empty()) return std::nullopt;
  return values;
}

void GsettingsProxySettings::forget_before_switch_on() {
  if (!kept_file_) return;
  if (const auto file = kept_file_()) {
    std::error_code error;
    std::filesystem::remove(*file, error);
  }
}

Result<void> GsettingsProxySettings::write(const std::vector<Setting>& settings) {
  for (const auto& setting : settings) {
    auto written = run_tool({"set", setting.schema, setting.key, setting.value});
    if (written) continue;
    // The tool's own words ("The key is not writable") name no key.
    return fail(with_setting_named(written.error(), setting_name(setting.schema, setting.key)));
  }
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

void GsettingsProxySettings::restore(const std::vector<Setting>& settings, const Values& before) {
  // Putting back has a limit of its own: the switch may have run out of its.
  begin_switch();
  for (const auto& setting : settings) {
    const auto found = before.find(setting_name(setting.schema, setting.key));
    if (found == before.end()) continue;
    // A key that would not take the new value usually will not take the old
    // one either; there is nothing more to do about it.
    (void)run_tool({"set", setting.schema, setting.key, found->second});
  }
}

std::optional<std::uint16_t> GsettingsProxySettings::own_port(const Values& current) const {
  if (switched_on_port_) {
    if (points_at(current, SYSTEM_PROXY_HOST, *switched_on_port_)) return switched_on_port_;
    return std::nullopt;
  }
  if (!saved_as_on_ || !saved_as_on_()) return std::nullopt;
  const std::string port = value_of(current, protocol_schema(PROTOCOLS[0]), "port");
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc{} || end != port.data() + port.size() || number > 65535) return std::nullopt;
  const auto candidate = static_cast<std::uint16_t>(number);
  if (!points_at(current, SYSTEM_PROXY_HOST, candidate)) return std::nullopt;
  return candidate;
}

Result<void> GsettingsProxySettings::switch_on() {
  // The server's writes that complete this switch-on count against its limit too.
  begin_switch();
  auto before = read_all();
  if (!before) return fail(before.error());
  // Switching on again while on keeps what the user had before the first time.
  const bool already_ours = switched_on_port_ && points_at(*before, SYSTEM_PROXY_HOST, *switched_on_port_);
  if (!already_ours || !before_switch_on_) before_switch_on_ = *before;
  read_at_switch_on_ = std::move(*before);
  const std::vector<Setting> mode{{std::string(PROXY_SCHEMA), "mode", "'manual'"}};
  auto written = write(mode);
  if (!written) restore(mode, *read_at_switch_on_);
  return written;
}

Result<void> GsettingsProxySettings::write_server(std::string_view host, std::uint16_t port) {
  std::vector<Setting> settings;
  for (const auto protocol : PROTOCOLS) {
    const std::string schema = protocol_schema(protocol);
    settings.push_back({schema, "host", variant_string(host)});
    settings.push_back({schema, "port", std::to_string(port)});
  }
  auto written = write(settings);
  if (!written) {
    // The switch-on this completes changed the mode as well.
    if (read_at_switch_on_) {
      settings.insert(settings.begin(), {std::string(PROXY_SCHEMA), "mode", "'manual'"});
      restore(settings, *read_at_switch_on_);
    }
    return written;
  }
  if (host == SYSTEM_PROXY_HOST) {
    switched_on_port_ = port;
    if (before_switch_on_) keep_before_switch_on();
  }
  return {};
}

Result<void> GsettingsProxySettings::switch_off() {
  begin_switch();
  const auto current = read_all();
  if (!current) return fail(current.error());
  const auto port = own_port(*current);
  if (!port) return {};

  // The repair after a run that ended while on: what that run kept of the
  // settings before its switch-on.
  if (!before_switch_on_) before_switch_on_ = kept_before_switch_on();
  std::vector<Setting> settings{{std::string(PROXY_SCHEMA), "mode", "'none'"}};
  if (before_switch_on_ && !points_at(*before_switch_on_, SYSTEM_PROXY_HOST, *port)) {
    const std::string mode = mode_of(*before_switch_on_);
    if (!mode.empty()) settings.front().value = mode;
    // The servers come back whatever the mode: a user keeps a company proxy
    // in them under "none" or "auto" too, to switch to it by hand.
    for (const auto protocol : PROTOCOLS)
      for (const char* key : {"host", "port"}) {
        const std::string schema = protocol_schema(protocol);
        const std::string value = value_of(*before_switch_on_, schema, key);
        if (!value.empty() && value != value_of(*current, schema, key)) settings.push_back({schema, key, value});
      }
  }
  auto written = write(settings);
  if (written) forget_before_switch_on();
  return written;
}

Result<void> GsettingsProxySettings::write_enabled(bool enabled) { return enabled ? switch_on() : switch_off(); }

}  // namespace veyra::platform
