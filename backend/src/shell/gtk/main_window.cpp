/*
 * Builds the main window around a WebKit view that stays on the local page. create_main_window
 * sets the window's size, limits and icon, then builds the bridge's content manager, whose
 * callback checks the view's current URI through a heap slot, and then the view itself. Signal
 * handlers do the rest: decide-policy and create send a new-window request's URI to the opener
 * when url_in_web_scope accepts it; decide-policy and load-changed keep the main frame on the
 * local origin; a crashed web process reloads the entry page; and zoom is pinned at 1.0 unless
 * zoom hotkeys are on.
 */
#include "main_window.hpp"

#include <string>

#include "page_scheme.hpp"
#include "view_dialogs.hpp"
#include "web_view_tuning.hpp"

#ifdef VEYRA_READY_PROBE
#include "ready_probe.hpp"
#endif

namespace veyra::gtk {
namespace {

// One instance is shared by the decide-policy and create connections, and only the decide-policy
// connection's destroy notifier deletes it.
struct ViewState {
  UrlOpener* opener;
};

// Answers null when the action carries no request, and every caller checks for that.
const char* request_uri(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

// Returns TRUE when it has ignored the decision itself and FALSE to leave it to WebKit's default.
// A new-window action is ignored in every case, after its URI goes to the opener when
// url_in_web_scope accepts it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      const char* uri = request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (uri != nullptr && url_in_web_scope(uri) && state->opener != nullptr) (void)state->opener->open_url(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // A link followed or a form sent away from the local page would leave
      // it; frames of other origins inside the page may still load.
      const char* uri = request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const auto kind = webkit_navigation_action_get_navigation_type(action);
      // Only link clicks and form submissions are refused here; other navigation types pass and
      // meet the response check and the load-changed handler instead.
      const bool user_navigation = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                                   kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
      if (uri != nullptr && user_navigation && !is_local_page_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Whatever started it, the main frame shows nothing but the local page.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Responses for subframes and subresources are allowed, so frames of other origins and their
      // resources still load.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri == nullptr || !is_local_page_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

// Documents that need no response (about:blank, data:) slip past the
// response check; once one commits in the main frame, the page comes back.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Loading the entry page commits again, but its URI is local, so this does not loop.
  if (uri == nullptr || !is_local_page_uri(uri)) webkit_web_view_load_uri(view, PAGE_ENTRY_URI);
}

// A crashed web process leaves an empty view; show the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // The entry page is loaded, not the URI that was shown before the crash.
  webkit_web_view_load_uri(view, PAGE_ENTRY_URI);
}

// A page asking for a new window gets none: a web address goes to the
// system browser, anything else is dropped.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && url_in_web_scope(uri) && state->opener != nullptr) (void)state->opener->open_url(uri);
  // Returning null tells WebKit that no view was made, so the request never opens anything inside
  // the program.
  return nullptr;
}

// Zoom by Ctrl with the wheel and by a touchpad pinch never reaches the view.
gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer) {
  if (event->type == GDK_SCROLL) {
    GdkModifierType state{};
    // TRUE stops the event, so a Ctrl-scroll is swallowed while a plain scroll still reaches the
    // page; if the modifier state cannot be read, the scroll passes.
    return gdk_event_get_state(event, &state) && (state & GDK_CONTROL_MASK) != 0;
  }
  return event->type == GDK_TOUCHPAD_PINCH;
}

void keep_zoom_level(WebKitWebView* view, GParamSpec*, gpointer) {
  // Zoom changed by any other path is set back; setting it fires notify once more, which finds 1.0
  // and stops.
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// Returns a new settings object owned by the caller, and tune_view_settings runs last, so anything
// it sets wins over the values above.
WebKitSettings* view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  tune_view_settings(settings);
  return settings;
}

}  // namespace

// The bytes wrap icon.rgba without copying, so the icon's pixels must outlive the pixbuf; each row
// is width times four bytes, e.g. 128 bytes for a 32x32 icon.
GdkPixbuf* window_icon_pixbuf(const WindowIcon& icon) {
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf keeps its own reference to the bytes, so only the local one is dropped.
  g_bytes_unref(pixels);
  return pixbuf;
}

MainWindow create_main_window(GtkApplication* application, const WindowConfig& config, const WindowIcon& icon,
                              MainWindowParts parts) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  GdkPixbuf* pixbuf = window_icon_pixbuf(icon);
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  // The window holds its own reference to the icon, so the local one is released.
  g_object_unref(pixbuf);

  WebKitWebView* view = nullptr;
  WebKitSettings* settings = view_settings();
  // The bridge asks the view what it shows; the slot stays for the program's life.
  auto** view_slot = new WebKitWebView*(nullptr);
  // The callback answers whether the view shows a local page; before the view exists, and after it
  // is finalized (the weak pointer added below clears the slot), it answers false.
  WebKitUserContentManager* content = create_bridge(std::move(parts.on_call), [view_slot] {
    const char* uri = *view_slot != nullptr ? webkit_web_view_get_uri(*view_slot) : nullptr;
    return uri != nullptr && is_local_page_uri(uri);
  });
  // The script is limited to the top frame and to URIs matching the local origin's pattern, and
  // runs at document start.
  if (!parts.page_world_script.empty()) {
    const char* allow[] = {PAGE_URI_PATTERN, nullptr};
    WebKitUserScript* script = webkit_user_script_new(parts.page_world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The context and content manager are construct-only properties of a web view, so they must be
  // given here.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.web_context, "user-content-manager", content,
                                      "settings", settings, "is-controlled-by-automation",
                                      parts.controlled_by_automation ? TRUE : FALSE, nullptr));
#ifdef VEYRA_READY_PROBE
  bench::install_ready_probe(content);
#endif
  *view_slot = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(view_slot));
  // The view holds its own references to the content manager and settings.
  g_object_unref(content);
  g_object_unref(settings);

  auto* state = new ViewState{parts.opener};
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), state,
      +[](gpointer data, GClosure*) { delete static_cast<ViewState*>(data); }, GConnectFlags{});
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);
  connect_view_dialogs(view);
  // With zoom_hotkeys set, neither handler is connected, so wheel, pinch and programmatic zoom
  // work as usual.
  if (!config.zoom_hotkeys) {
    g_signal_connect(view, "event", G_CALLBACK(on_view_event), nullptr);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_zoom_level), nullptr);
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, (std::string(PAGE_ORIGIN) + "/" + config.content).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  // The view is shown in any case; the window is presented only when it is configured as visible.
  if (config.visible) gtk_window_present(GTK_WINDOW(window));
  return MainWindow{GTK_WINDOW(window), view};
}

}  // namespace veyra::gtk
