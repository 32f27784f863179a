/*
 * In builds with VEYRA_AUTOMATION defined, turns on WebKit automation for the context and, when a
 * session starts, gives it the package's name and version. Every view that session asks for is the
 * one main view. The same builds read test overrides from environment variables, where an unset
 * variable and an empty one both mean no override. Without the macro, each function returns a
 * fixed empty or false result and touches nothing. allow_automation must run before a session
 * starts, since the session handler is connected there.
 */
#include "automation.hpp"

#include <cstdlib>
#include <string_view>

#include "json_values.hpp"

namespace veyra::gtk {

#ifdef VEYRA_AUTOMATION

namespace {

// The user data for both signal handlers: the view to hand out and the package details to report.
struct Driven {
  WebKitWebView* view;
  PackageInfo package;
};

// Each view request from the session returns the same main view, so the session drives the window
// that is already open.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) { return static_cast<Driven*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* driven = static_cast<Driven*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, driven->package.name.c_str());
  const auto& version = driven->package.semantic;
  // WebKit's setter takes guint64 parts, so each version field is widened to that type.
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The data pointer from allow_automation is passed on unchanged, so this handler also sees the
  // main view.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty both give nullopt, so setting a variable to "" changes nothing.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

bool automation_build() { return true; }

void allow_automation(WebKitWebContext* context, WebKitWebView* main_view, const PackageInfo& package) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* driven = new Driven{main_view, package};
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), driven);
}

std::string test_site_origins_script() {
  static constexpr std::pair<const char*, const char*> settings[] = {
      {"VEYRA_TEST_CONNECTIVITY_CHECK_ORIGIN", "connectivityCheckOrigin"},
      {"VEYRA_TEST_LINK_DIRECTORY_ORIGIN", "linkDirectoryOrigin"},
      {"VEYRA_TEST_PRODUCT_SITE_ORIGIN", "productSiteOrigin"},
  };
  Json origins = Json::object();
  for (const auto& [variable, key] : settings)
    if (const auto value = environment(variable)) origins[key] = *value;
  // With none of the three variables set, the caller gets an empty string.
  if (origins.empty()) return {};
  // The dump is compact, escapes non-ASCII, and puts U+FFFD in place of invalid UTF-8 instead of
  // throwing; freezing stops the page's scripts from changing the origins.
  return "window.veyraTestSiteOrigins = Object.freeze(" + origins.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
}

std::optional<UpdateServer> test_update_server() {
  const auto value = environment("VEYRA_TEST_UPDATE_SERVER");
  if (!value) return std::nullopt;
  const auto separator = value->find("://");
  if (separator == std::string::npos) return std::nullopt;
  UpdateServer server{value->substr(0, separator), value->substr(separator + 3)};
  while (server.host.ends_with('/')) server.host.pop_back();
  // Any remaining path, query, fragment or user part makes the whole value unusable.
  if ((server.scheme != "http" && server.scheme != "https") || server.host.empty() ||
      server.host.find_first_of("/?#@") != std::string::npos)
    return std::nullopt;
  return server;
}

std::optional<std::filesystem::path> test_proxy_tool() {
  const auto value = environment("VEYRA_TEST_GSETTINGS");
  // A relative path is refused because it would depend on the working directory.
  if (!value || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
  return std::filesystem::path(*value);
}

#else

bool automation_build() { return false; }

void allow_automation(WebKitWebContext*, WebKitWebView*, const PackageInfo&) {}

std::string test_site_origins_script() { return {}; }

std::optional<UpdateServer> test_update_server() { return std::nullopt; }

std::optional<std::filesystem::path> test_proxy_tool() { return std::nullopt; }

#endif

}  // namespace veyra::gtk
