#include "automation.hpp"

namespace veyra::gtk {

#ifdef VEYRA_AUTOMATION

namespace {

struct Driven {
  WebKitWebView* view;
  PackageInfo package;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Driven*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* driven = static_cast<Driven*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, driven->package.name.c_str());
  const auto& version = driven->package.semantic;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

bool automation_build() { return true; }

void allow_automation(WebKitWebContext* context, WebKitWebView* main_view, const PackageInfo& package) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* driven = new Driven{main_view, package};
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), driven);
}

#else

bool automation_build() { return false; }

void allow_automation(WebKitWebContext*, WebKitWebView*, const PackageInfo&) {}

#endif

}  // namespace veyra::gtk
