/*
 * Checks the Chinese wording the shell gives the web view. context_menu_label keeps a label for
 * the six text-editing actions and gives null for each other action listed, and script_dialog_look
 * gives each script dialog type its title, its buttons in order and whether it has an entry field.
 */
#include "view_dialogs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace veyra::gtk {
namespace {

// What the view's own menu offers in a text field stays, in Chinese; its
// navigation, link, picture, media, spelling and input-method entries go.
TEST(ViewContextMenu, KeepsOnlyTheTextActionsInChinese) {
  // Each kept action with the exact label expected; the list covers cut, copy, paste, paste as
  // plain text, delete and select all.
  const std::pair<WebKitContextMenuAction, std::string> kept[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切"},    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制"},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴"},  {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "粘贴为纯文本"},
      {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "删除"}, {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选"},
  };
  for (const auto& [action, label] : kept) {
    // Asserting non-null first stops the case before a null pointer would be compared against a
    // std::string.
    ASSERT_NE(context_menu_label(action), nullptr) << action;
    EXPECT_EQ(context_menu_label(action), label) << action;
  }
  // Navigation, link, image, input-method, Unicode, spelling, inspector, media and custom entries
  // must all map to null, which means they are dropped from the menu.
  for (const auto action :
       {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
        WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM})
    EXPECT_EQ(context_menu_label(action), nullptr) << action;
}

TEST(ScriptDialogs, AreTheProgramsOwnInChinese) {
  struct Case {
    WebKitScriptDialogType type;
    std::vector<std::string> buttons;
    bool entry;
  };
  // Alert has the single OK button, the other three types have Cancel then OK, and only prompt has
  // an entry field.
  const Case cases[] = {
      {WEBKIT_SCRIPT_DIALOG_ALERT, {"确定"}, false},
      {WEBKIT_SCRIPT_DIALOG_CONFIRM, {"取消", "确定"}, false},
      {WEBKIT_SCRIPT_DIALOG_PROMPT, {"取消", "确定"}, true},
      {WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM, {"取消", "确定"}, false},
  };
  for (const auto& c : cases) {
    const ScriptDialogLook look = script_dialog_look(c.type);
    EXPECT_EQ(look.title, "Veyra") << c.type;
    // Buttons compare as vectors, so order matters: Cancel (取消) must come before OK (确定).
    EXPECT_EQ(look.buttons, c.buttons) << c.type;
    EXPECT_EQ(look.has_entry, c.entry) << c.type;
  }
}

}  // namespace
}  // namespace veyra::gtk
