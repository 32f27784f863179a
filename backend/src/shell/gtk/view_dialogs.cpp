/*
 * Trims the web view's context menu and answers page script dialogs with GTK message dialogs that
 * do not block. on_context_menu keeps only the actions that context_menu_label names and rebuilds
 * the menu with those labels. on_script_dialog builds the dialog from script_dialog_look and holds
 * a reference to WebKit's script dialog in a heap OpenScriptDialog. on_dialog_response later
 * writes the answer, closes the script dialog and frees both. connect_view_dialogs wires both
 * handlers to a view.
 */
#include "view_dialogs.hpp"

#include <gtk/gtk.h>

#include <vector>

namespace veyra::gtk {
namespace {

constexpr const char* DIALOG_TITLE = "Veyra";
constexpr const char* CANCEL_LABEL = "取消";
constexpr const char* OK_LABEL = "确定";

// Collects the kept actions first, then empties the menu and appends fresh stock items carrying
// the program's labels. Separators are dropped, so the kept items keep WebKit's order with nothing
// between them; for example, Copy, separator, Reload becomes Copy alone.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuAction> kept;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
    if (!webkit_context_menu_item_is_separator(entry) && context_menu_label(action) != nullptr) kept.push_back(action);
  }
  webkit_context_menu_remove_all(menu);
  for (const WebKitContextMenuAction action : kept)
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, context_menu_label(action)));
  // TRUE shows no menu at all, where nothing was kept.
  return kept.empty() ? TRUE : FALSE;
}

// Lives from the dialog's creation until its response and owns one reference to the script dialog;
// entry stays null unless the dialog has an entry.
struct OpenScriptDialog {
  WebKitScriptDialog* script;
  GtkWidget* entry;
};

// Only GTK_RESPONSE_OK accepts; Cancel, Escape and closing the window all refuse. The answer is
// set before webkit_script_dialog_close, because closing hands it to the page; the reference and
// the holder are released after that, and the widget last.
void on_dialog_response(GtkDialog* dialog, int response, gpointer data) {
  auto* open = static_cast<OpenScriptDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->script, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, prompt() answers null, as a cancelled prompt does.
      if (accepted) webkit_script_dialog_prompt_set_text(open->script, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    // An alert needs no answer; closing it is enough.
    default: break;
  }
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  delete open;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Shown without a nested main loop: the page's script waits for the answer,
// the window and the tray go on working.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  const ScriptDialogLook look = script_dialog_look(type);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // Null when the view is not yet inside a window; the dialog then has no parent to stay modal to
  // or centre on.
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), look.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  // Responses go by position: only the last button is OK. Confirm's two buttons map to CANCEL and
  // OK; an alert's single button is OK.
  for (std::size_t i = 0; i < look.buttons.size(); ++i) {
    const bool last = i + 1 == look.buttons.size();
    gtk_dialog_add_button(GTK_DIALOG(dialog), look.buttons[i].c_str(), last ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  // The reference keeps WebKit's dialog alive after this handler returns, until on_dialog_response
  // drops it.
  auto* open = new OpenScriptDialog{webkit_script_dialog_ref(script), nullptr};
  if (look.has_entry) {
    open->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(open->entry), webkit_script_dialog_prompt_get_default_text(script));
    // Enter in the field triggers the default response, OK.
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), open->entry, FALSE, FALSE, 0);
    gtk_widget_show(open->entry);
  }
  // Escape and the window's close button answer GTK_RESPONSE_DELETE_EVENT: cancelled.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), open);
  gtk_widget_show(dialog);
  // TRUE tells WebKit the signal was handled, so it shows none of its own dialogs.
  return TRUE;
}

}  // namespace

const char* context_menu_label(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "剪切";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "复制";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "粘贴";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "粘贴为纯文本";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "删除";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "全选";
    default: return nullptr;
  }
}

// Every type shares one title. Only prompt has an entry; confirm, before-unload and other types
// fall to the default branch.
ScriptDialogLook script_dialog_look(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: return {DIALOG_TITLE, {OK_LABEL}, false};
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return {DIALOG_TITLE, {CANCEL_LABEL, OK_LABEL}, true};
    default: return {DIALOG_TITLE, {CANCEL_LABEL, OK_LABEL}, false};
  }
}

void connect_view_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace veyra::gtk
