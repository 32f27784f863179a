// The baseline of the start-up benchmark: a bare GTK 3 + WebKitGTK window with
// the web view's default settings, showing the same embedded page files
// through the same scheme. Its only additions are the ready probe and, in a
// script world of its own, fixed answers to the page's four start-up calls, so
// that the page's start-up load ends here as it does in the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "embedded_files.hpp"
#include "page_scheme.hpp"
#include "ready_probe.hpp"

namespace {

constexpr const char* ANSWERS_SCRIPT = R"js(
(() => {
  const state = {
    subscriptions: [],
    settings: {
      systemProxyEnabled: false, mode: 'global', mixedPort: 7890, controllerPort: 9090,
      activeSubscriptionId: '', selectedNodeName: '', controllerSecret: '00000000-0000-4000-8000-000000000000',
    },
  }
  const answers = { load_state: state, app_version: '0.1.5', core_status: false, mihomo_version: 'unknown' }
  window.addEventListener('veyra-invoke', (event) => {
    const call = JSON.parse(event.detail)
    const known = call.cmd in answers
    const reply = { id: call.id, ok: known, value: known ? answers[call.cmd] : 'unknown command' }
    window.dispatchEvent(new CustomEvent('veyra-reply', { detail: JSON.stringify(reply) }))
  })
})()
)js";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  veyra::gtk::register_page_scheme(context, veyra::embedded_page_files());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* answers = webkit_user_script_new_for_world(ANSWERS_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "bare-answers", nullptr,
                                                               nullptr);
  webkit_user_content_manager_add_script(content, answers);
  webkit_user_script_unref(answers);
  veyra::bench::install_ready_probe(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), veyra::gtk::PAGE_ENTRY_URI);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
