#include "windows/own_proxy.hpp"

#include <atomic>
#include <charconv>
#include <vector>

#include "files.hpp"
#include "records.hpp"
#include "state_file.hpp"
#include "unicode_text.hpp"

namespace veyra::platform {
namespace {

// No port yet: 0 is never a port the switch points at.
std::atomic<std::uint32_t> remembered_port{0};

// The two saved settings that tell the program's proxy: its mixed port and
// whether it was on. None without a state file that reads.
std::optional<AppSettings> saved_settings(PathResolver& paths) {
  const auto file = state_file_path(paths);
  if (!file || !file_metadata_readable(*file)) return std::nullopt;
  const auto text = read_whole_file(*file, STATE_FILE_LIMIT);
  if (!text) return std::nullopt;
  auto state = read_persisted_state(std::string_view(*text));
  if (!state) return std::nullopt;
  return std::move(state->settings);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The entries of a ProxyServer value, split at ';' (Windows also takes
// blanks between them), empty ones left out.
std::vector<std::string_view> entries_of(std::string_view value) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start <= value.size()) {
    const auto end = value.find_first_of("; ", start);
    const auto entry = trim_white_space(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!entry.empty()) entries.push_back(entry);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return entries;
}

// "http=host:port" to its protocol and address; the protocol is empty for
// an entry that serves every protocol.
std::pair<std::string_view, std::string_view> split_entry(std::string_view entry) {
  const auto equals = entry.find('=');
  if (equals == std::string_view::npos) return {{}, entry};
  return {trim_white_space(entry.substr(0, equals)), trim_white_space(entry.substr(equals + 1))};
}

std::string_view without_scheme(std::string_view address) {
  if (const auto end = address.find("://"); end != std::string_view::npos) address.remove_prefix(end + 3);
  if (const auto slash = address.find('/'); slash != std::string_view::npos) address = address.substr(0, slash);
  return address;
}

// The port of "127.0.0.1:<port>" (a scheme in front allowed); none for
// any other address.
std::optional<std::uint16_t> loopback_port(std::string_view address) {
  address = without_scheme(trim_white_space(address));
  constexpr std::string_view host = "127.0.0.1:";
  if (!address.starts_with(host)) return std::nullopt;
  const std::string_view digits = address.substr(host.size());
  std::uint32_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

void remember_own_proxy_port(std::uint16_t port) { remembered_port.store(port); }

bool is_own_proxy_address(std::string_view address, PathResolver& paths) {
  const auto port = loopback_port(address);
  if (!port) return false;
  if (*port != 0 && *port == remembered_port.load()) return true;
  const auto saved = saved_settings(paths);
  return saved && saved->mixed_port == *port;
}

bool names_own_proxy(std::string_view proxy_server, PathResolver& paths) {
  const auto entries = entries_of(proxy_server);
  if (entries.empty()) return false;
  // One entry of someone else's makes the value theirs: switching it off
  // would take their proxy away for that protocol too.
  bool every_entry_own = true;
  for (const auto entry : entries)
    if (!is_own_proxy_address(split_entry(entry).second, paths)) every_entry_own = false;
  if (every_entry_own) return true;
  // A run that switched on and then ended without switching off (a crash)
  // may not have saved the port it chose, only the flag. While the flag says
  // on and this run has not switched on, a value whose every entry is one
  // port of 127.0.0.1, as this program writes it, is that run's.
  if (remembered_port.load() != 0) return false;
  const auto first = loopback_port(split_entry(entries.front()).second);
  if (!first) return false;
  for (const auto entry : entries)
    if (loopback_port(split_entry(entry).second) != first) return false;
  const auto saved = saved_settings(paths);
  return saved && saved->system_proxy_enabled;
}

std::optional<std::string> proxy_server_entry(std::string_view proxy_server, std::string_view scheme) {
  std::optional<std::string> shared;
  for (const auto entry : entries_of(proxy_server)) {
    const auto [protocol, address] = split_entry(entry);
    if (address.empty()) continue;
    if (equal_ignoring_case(protocol, scheme)) return std::string(without_scheme(address));
    if (protocol.empty() && !shared) shared = std::string(without_scheme(address));
  }
  return shared;
}

}  // namespace veyra::platform
