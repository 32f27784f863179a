/*
 * Reads proxy settings from the environment the way libcurl does. environment_proxy_for picks one
 * variable by scheme and parses it with read_proxy_form into "host:port" and decoded credentials.
 * excluded_from_proxy matches a host against no_proxy. Each call reads the environment afresh, and
 * a variable that is set but empty counts as unset.
 */
#include "windows/environment_proxy.hpp"

#include <cstdlib>

#include "url_text.hpp"

namespace veyra::platform {
namespace {

struct Variable {
  const char* name;
  std::string value;
};

std::optional<Variable> environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty value reads as unset, so "http_proxy=" falls through to the next variable instead of
  // naming a proxy.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return Variable{name, value};
}

std::expected<EnvironmentProxy, std::string> read_proxy_form(const Variable& variable) {
  std::string_view rest = variable.value;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    const std::string scheme = ascii_lowercase(rest.substr(0, scheme_end));
    if (scheme != "http")
      return std::unexpected(std::string(variable.name) + " names a " + scheme +
                             ":// proxy, which Veyra cannot use on Windows: only an HTTP proxy (http://host:port) carries its "
                             "requests there");
    rest.remove_prefix(scheme_end + 3);
  }
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  EnvironmentProxy proxy;
  // rfind takes the last '@', so a raw '@' inside the password stays in the credentials.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    // Split at the first colon: "u:p:q" gives user u and password "p:q"; with no colon the
    // password stays empty.
    const auto colon = credentials.find(':');
    proxy.user = percent_decode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percent_decode(credentials.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  proxy.address = std::string(rest);
  // A port follows the last colon, after the closing bracket of an IPv6 address.
  const auto colon = proxy.address.rfind(':');
  const auto bracket = proxy.address.rfind(']');
  // "[::1]" has its last colon before ']', so it becomes "[::1]:1080"; "h:3128" keeps its port.
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) proxy.address += ":1080";
  return proxy;
}

}  // namespace

bool excluded_from_proxy(std::string_view host) {
  auto list = environment("no_proxy");
  if (!list) list = environment("NO_PROXY");
  if (!list) return false;
  const std::string& names = list->value;
  const std::string lower = ascii_lowercase(host);
  std::size_t start = 0;
  // After the last entry, start goes one past the end, which ends the loop; "<=" still visits a
  // trailing empty entry.
  while (start <= names.size()) {
    const auto comma = names.find(',', start);
    std::string entry = ascii_lowercase(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? names.size() + 1 : comma + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    // A leading dot is dropped, so ".example.com" and "example.com" match alike.
    if (entry.starts_with(".")) entry.erase(entry.begin());
    if (entry.empty()) continue;
    if (entry == "*" || lower == entry) return true;
    // The suffix must start at a label boundary: "a.example.com" matches "example.com", but
    // "badexample.com" does not.
    if (lower.size() > entry.size() && lower.ends_with(entry) && lower[lower.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

std::expected<std::optional<EnvironmentProxy>, std::string> environment_proxy_for(std::string_view scheme) {
  const bool secure = ascii_lowercase(scheme) == "https";
  std::optional<Variable> variable = secure ? environment("https_proxy") : environment("http_proxy");
  // Only https falls back to an upper-case name; http never reads HTTP_PROXY.
  if (!variable && secure) variable = environment("HTTPS_PROXY");
  if (!variable) variable = environment("all_proxy");
  if (!variable) variable = environment("ALL_PROXY");
  if (!variable) return std::nullopt;
  auto proxy = read_proxy_form(*variable);
  // A refused form ends the lookup; no later variable is tried in its place.
  if (!proxy) return std::unexpected(proxy.error());
  return std::move(*proxy);
}

}  // namespace veyra::platform
