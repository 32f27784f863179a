#include "windows/reg_proxy_settings.hpp"

#include <wininet.h>

#include <charconv>
#include <tuple>

#include "windows/own_proxy.hpp"
#include "windows/windows_text.hpp"

namespace veyra::platform {
namespace {

constexpr const wchar_t* PROXY_ENABLE = L"ProxyEnable";
constexpr const wchar_t* PROXY_SERVER = L"ProxyServer";
constexpr const wchar_t* PROXY_OVERRIDE = L"ProxyOverride";

InternetSetting dword_value(std::string number) { return {InternetSetting::Kind::dword, std::move(number)}; }
InternetSetting text_value(std::string text) { return {InternetSetting::Kind::text, std::move(text)}; }

// The ProxyServer value a switch-on writes: every protocol at one address.
std::string server_value(std::string_view host, std::uint16_t port) {
  const std::string address = std::string(host) + ":" + std::to_string(port);
  return "http=" + address + ";https=" + address + ";socks=" + address;
}

// Whether `server` is exactly what a switch-on of this program writes, at
// whatever port: a value left by an earlier run, never one of the user's.
bool written_by_switch(const InternetSetting& server) {
  if (server.kind != InternetSetting::Kind::text) return false;
  const std::string_view text = server.data;
  const std::string_view start = "http=127.0.0.1:";
  if (!text.starts_with(start)) return false;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data() + start.size(), text.data() + text.size(), port);
  return error == std::errc{} && port <= 65535 && text == server_value(SYSTEM_PROXY_HOST, static_cast<std::uint16_t>(port));
}

// Why a value read back is not the one written, in the switch's message.
std::string not_held_message(const std::string& name, const InternetSetting& wanted, const InternetSetting& held) {
  const std::string wrote = wanted.kind == InternetSetting::Kind::absent ? "删除这一项" : "写入 " + wanted.data;
  std::string read_back = "读回 " + held.data;
  if (held.kind == InternetSetting::Kind::absent) read_back = "读不到这一项";
  if (held.kind == InternetSetting::Kind::other) read_back = "读回另一种类型的值";
  return "系统代理设置失败：注册表没有保存 " + name + "（" + wrote + "，" + read_back + "）";
}

}  // namespace

std::filesystem::path system_reg_tool() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // It fails only with a buffer too small for the folder: C:\Windows\System32
  // is the place then, as on every Windows.
  if (length == 0 || length >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32\\reg.exe");
  return std::filesystem::path(std::wstring(folder, length)) / L"reg.exe";
}

RegProxySettings::RegProxySettings(ProcessLauncher& launcher, PathResolver& paths, InternetOption set_option)
    : launcher_(launcher), paths_(paths), set_option_(std::move(set_option)) {
  if (!set_option_) set_option_ = [](DWORD option) { InternetSetOptionW(nullptr, option, nullptr, 0); };
}

RegProxySettings::Values RegProxySettings::read_values() {
  return {read_internet_setting(PROXY_ENABLE), read_internet_setting(PROXY_SERVER), read_internet_setting(PROXY_OVERRIDE)};
}

Result<void> RegProxySettings::write_one(const Setting& setting) {
  const std::string name = from_wide(setting.name);
  const std::string key(INTERNET_SETTINGS_KEY);
  std::vector<std::string> args;
  switch (setting.value.kind) {
    case InternetSetting::Kind::absent: args = {"delete", key, "/v", name, "/f"}; break;
    case InternetSetting::Kind::dword: args = {"add", key, "/v", name, "/t", "REG_DWORD", "/d", setting.value.data, "/f"}; break;
    case InternetSetting::Kind::text: args = {"add", key, "/v", name, "/t", "REG_SZ", "/d", setting.value.data, "/f"}; break;
    // Never written: what it held cannot be told to `reg` as it was.
    case InternetSetting::Kind::other: return {};
  }
  // The key path holds a blank: it is one argument all the same. "/f"
  // overwrites (or removes) without asking.
  if (auto ran = run_proxy_tool(launcher_, system_reg_tool(), args, ProxyToolLimits{}.run); !ran)
    return fail(with_setting_named(ran.error(), name));
  const InternetSetting held = read_internet_setting(setting.name);
  if (held != setting.value) return fail(not_held_message(name, setting.value, held));
  return {};
}

Result<void> RegProxySettings::write(const std::vector<Setting>& settings) {
  for (const auto& setting : settings)
    if (auto written = write_one(setting); !written) return written;
  return {};
}

void RegProxySettings::restore(const std::vector<const wchar_t*>& names, const Values& before) {
  for (const wchar_t* name : names) {
    const std::wstring_view which = name;
    InternetSetting value = which == PROXY_ENABLE ? before.enable : which == PROXY_SERVER ? before.server : before.bypass;
    if (value.kind == InternetSetting::Kind::other) continue;
    // A switch that was not there reads off, as it did.
    if (which == PROXY_ENABLE && value.kind == InternetSetting::Kind::absent) value = dword_value("0");
    if (read_internet_setting(name) == value) continue;
    // A value that would not take the new data usually will not take the old
    // either; there is nothing more to do about it.
    (void)write_one({name, value});
  }
}

Result<void> RegProxySettings::switch_on() {
  Values before = read_values();
  // Switching on again while on keeps what the user had before the first time.
  const bool already_ours = switched_on_port_ && before.server == text_value(server_value(SYSTEM_PROXY_HOST, *switched_on_port_));
  if (!already_ours || !before_switch_on_) before_switch_on_ = before;
  read_at_switch_on_ = std::move(before);
  auto written = write({{PROXY_ENABLE, dword_value("1")}});
  if (!written) restore({PROXY_ENABLE}, *read_at_switch_on_);
  return written;
}

Result<void> RegProxySettings::write_server(std::string_view host, std::uint16_t port) {
  auto written = write({{PROXY_SERVER, text_value(server_value(host, port))}});
  if (!written) {
    // The switch-on this completes changed the switch as well.
    if (read_at_switch_on_) restore({PROXY_ENABLE, PROXY_SERVER}, *read_at_switch_on_);
    return written;
  }
  remember_own_proxy_port(port);
  switched_on_port_ = port;
  return {};
}

Result<void> RegProxySettings::switch_off() {
  const Values current = read_values();
  if (current.server.kind != InternetSetting::Kind::text || !names_own_proxy(current.server.data, paths_)) return {};

  // The switch goes off first, so that a value that will not go back never
  // leaves the proxy pointing at a core that has stopped.
  std::vector<Setting> settings{{PROXY_ENABLE, dword_value("0")}};
  const bool users_own_before =
      before_switch_on_ && !written_by_switch(before_switch_on_->server) &&
      !(before_switch_on_->server.kind == InternetSetting::Kind::text && names_own_proxy(before_switch_on_->server.data, paths_));
  if (users_own_before) {
    const Values& before = *before_switch_on_;
    for (const auto& [name, was, now] :
         {std::tuple{PROXY_SERVER, before.server, current.server}, std::tuple{PROXY_OVERRIDE, before.bypass, current.bypass}})
      if (was.kind != InternetSetting::Kind::other && was != now) settings.push_back({name, was});
    if (before.enable.kind == InternetSetting::Kind::dword && before.enable.data != "0")
      settings.push_back({PROXY_ENABLE, before.enable});
  }
  return write(settings);
}

Result<void> RegProxySettings::write_enabled(bool enabled) { return enabled ? switch_on() : switch_off(); }

void RegProxySettings::notify_changed() {
  set_option_(INTERNET_OPTION_SETTINGS_CHANGED);
  set_option_(INTERNET_OPTION_REFRESH);
}

}  // namespace veyra::platform
