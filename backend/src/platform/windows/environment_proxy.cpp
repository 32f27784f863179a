#include "windows/environment_proxy.hpp"

#include <cstdlib>

namespace veyra::platform {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

struct Variable {
  const char* name;
  std::string value;
};

std::optional<Variable> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return Variable{name, value};
}

bool excluded_from_proxy(std::string_view host) {
  auto list = environment("no_proxy");
  if (!list) list = environment("NO_PROXY");
  if (!list) return false;
  const std::string& names = list->value;
  std::size_t start = 0;
  while (start <= names.size()) {
    const auto comma = names.find(',', start);
    std::string entry = lower_ascii(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? names.size() + 1 : comma + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry.starts_with(".")) entry.erase(entry.begin());
    if (entry.empty()) continue;
    if (entry == "*" || host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" as its byte; a '%' without two hexadecimal digits stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::expected<EnvironmentProxy, std::string> read_proxy_form(const Variable& variable) {
  std::string_view rest = variable.value;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    const std::string scheme = lower_ascii(rest.substr(0, scheme_end));
    if (scheme != "http")
      return std::unexpected(std::string(variable.name) + " names a " + scheme +
                             ":// proxy, which Veyra cannot use on Windows: only an HTTP proxy (http://host:port) carries its "
                             "requests there");
    rest.remove_prefix(scheme_end + 3);
  }
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  EnvironmentProxy proxy;
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const auto colon = credentials.find(':');
    proxy.user = percent_decoded(credentials.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percent_decoded(credentials.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  proxy.address = std::string(rest);
  // A port follows the last colon, after the closing bracket of an IPv6 address.
  const auto colon = proxy.address.rfind(':');
  const auto bracket = proxy.address.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) proxy.address += ":1080";
  return proxy;
}

}  // namespace

std::expected<std::optional<EnvironmentProxy>, std::string> environment_proxy_for(std::string_view scheme, std::string_view host) {
  const bool secure = lower_ascii(scheme) == "https";
  std::optional<Variable> variable = secure ? environment("https_proxy") : environment("http_proxy");
  if (!variable && secure) variable = environment("HTTPS_PROXY");
  if (!variable) variable = environment("all_proxy");
  if (!variable) variable = environment("ALL_PROXY");
  if (!variable || excluded_from_proxy(lower_ascii(host))) return std::nullopt;
  auto proxy = read_proxy_form(*variable);
  if (!proxy) return std::unexpected(proxy.error());
  return std::move(*proxy);
}

}  // namespace veyra::platform
