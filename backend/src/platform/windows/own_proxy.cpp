#include "windows/own_proxy.hpp"

#include <atomic>
#include <charconv>
#include <vector>

#include "files.hpp"
#include "records.hpp"
#include "state_file.hpp"

namespace veyra::platform {
namespace {

// No port yet: 0 is never a port the switch points at.
std::atomic<std::uint32_t> remembered_port{0};

std::optional<std::uint16_t> saved_mixed_port(PathResolver& paths) {
  const auto file = state_file_path(paths);
  if (!file || !file_metadata_readable(*file)) return std::nullopt;
  const auto text = read_whole_file(*file);
  if (!text) return std::nullopt;
  const auto state = read_persisted_state(std::string_view(*text));
  if (!state) return std::nullopt;
  return state->settings.mixed_port;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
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
    const auto entry = trim(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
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
  return {trim(entry.substr(0, equals)), trim(entry.substr(equals + 1))};
}

std::string_view without_scheme(std::string_view address) {
  if (const auto end = address.find("://"); end != std::string_view::npos) address.remove_prefix(end + 3);
  if (const auto slash = address.find('/'); slash != std::string_view::npos) address = address.substr(0, slash);
  return address;
}

}  // namespace

void remember_own_proxy_port(std::uint16_t port) { remembered_port.store(port); }

bool is_own_proxy_address(std::string_view address, PathResolver& paths) {
  address = without_scheme(trim(address));
  constexpr std::string_view host = "127.0.0.1:";
  if (!address.starts_with(host)) return false;
  const std::string_view digits = address.substr(host.size());
  std::uint32_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() || port > 65535) return false;
  if (port != 0 && port == remembered_port.load()) return true;
  const auto saved = saved_mixed_port(paths);
  return saved && *saved == port;
}

bool names_own_proxy(std::string_view proxy_server, PathResolver& paths) {
  for (const auto entry : entries_of(proxy_server))
    if (is_own_proxy_address(split_entry(entry).second, paths)) return true;
  return false;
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
