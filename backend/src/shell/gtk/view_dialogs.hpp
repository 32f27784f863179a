#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace veyra::gtk {

// The label of a web view context menu item that the menu keeps, in the
// page's language, or null for one it leaves out: only what helps in a text
// field or on a selection (cut, copy, paste, delete, select all) stays;
// navigation (back, forward, stop, reload), links, pictures, spelling and
// input-method entries go.
const char* context_menu_label(WebKitContextMenuAction action);

// A script dialog as the program shows it: its window's title and its
// buttons' labels from left to right, the last one the default.
struct ScriptDialogLook {
  std::string title;
  std::vector<std::string> buttons;
  bool has_entry = false;
};
ScriptDialogLook script_dialog_look(WebKitScriptDialogType type);

// The view's context menu trimmed to the kept items (none at all where none
// is kept), and alert(), confirm() and prompt() answered by the program's own
// dialog, modal to the window, in place of WebKit's English ones.
void connect_view_dialogs(WebKitWebView* view);

}  // namespace veyra::gtk
