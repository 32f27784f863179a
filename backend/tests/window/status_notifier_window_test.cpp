// The program on a desktop whose panel shows StatusNotifierItems: a watcher of
// the test's own on the test's session bus, spoken to as a panel speaks to the
// item and its menu.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "child_process.hpp"
#include "driven_program.hpp"
#include "real_core.hpp"
#include "status_notifier_watcher.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {
namespace {

const std::vector<std::pair<int, int>> ICON_SIZES{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};

class StatusNotifierWindowTest : public DrivenProgramTest {
 protected:
  void SetUp() override {
    VEYRA_REQUIRE_REAL_CORE(core);
    install_program(core);
    watcher_ = std::make_unique<StatusNotifierWatcher>();
  }

  std::vector<std::string> xembed_icons() const {
    return xdotool(desktop_, {"search", "--onlyvisible", "--class", "^veyra-tray$"});
  }

  std::unique_ptr<StatusNotifierWatcher> watcher_;
};

// On a desktop with both kinds of tray the program shows one icon: the item.
TEST_F(StatusNotifierWindowTest, TheItemRegistersWithItsIconTooltipAndMenuInPlaceOfTheXEmbedIcon) {
  Process tray = start_system_tray(desktop_);
  Process app = desktop_.start({program().string()}, env_);
  ASSERT_TRUE(main_window_mapped(true));
  const auto service = watcher_->wait_for_item();
  ASSERT_TRUE(service.has_value()) << "no item registered";

  EXPECT_EQ(item_property(*service, "Title"), "Veyra");
  EXPECT_EQ(item_property(*service, "ToolTip"), "Veyra");
  EXPECT_EQ(item_property(*service, "Status"), "Active");
  EXPECT_EQ(item_property(*service, "ItemIsMenu"), "false") << "a left click must reach the program";
  EXPECT_EQ(item_icon_sizes(*service), ICON_SIZES) << "sharp on panels of every size";
  EXPECT_EQ(item_property(*service, "IconName"), "") << "the icon theme has no Veyra icon here";
  EXPECT_EQ(menu_items(*service), (std::vector<std::pair<int, std::string>>{{1, "显示窗口"}, {2, "退出"}}));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(xembed_icons().empty()) << "the XEmbed icon shows as well";
}

// Installed, the icon is in the hicolor theme: panels get its name, and the
// pictures come from the theme's large ones.
TEST_F(StatusNotifierWindowTest, WhereTheIconThemeHasTheIconTheItemNamesIt) {
  namespace fs = std::filesystem;
  const fs::path icons = desktop_.home() / ".local" / "share" / "icons" / "hicolor";
  for (const auto& [size, file] : {std::pair{"32x32", "32x32.png"}, std::pair{"128x128", "128x128.png"}}) {
    fs::create_directories(icons / size / "apps");
    fs::copy_file(fs::path(VEYRA_ICONS_DIR) / file, icons / size / "apps" / "com.veyra.desktop.png");
  }
  Process app = desktop_.start({program().string()}, env_);
  const auto service = watcher_->wait_for_item();
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(item_property(*service, "IconName"), "com.veyra.desktop");
  EXPECT_EQ(item_icon_sizes(*service), ICON_SIZES);
}

TEST_F(StatusNotifierWindowTest, ActivateTogglesTheWindow) {
  Process app = desktop_.start({program().string()}, env_);
  ASSERT_TRUE(main_window_mapped(true));
  const auto service = watcher_->wait_for_item();
  ASSERT_TRUE(service.has_value());

  ASSERT_TRUE(call_item(*service, "Activate"));
  EXPECT_TRUE(main_window_mapped(false)) << "Activate hides the shown window";
  ASSERT_TRUE(call_item(*service, "Activate"));
  EXPECT_TRUE(main_window_mapped(true)) << "Activate shows the hidden window";
  // The middle click is no toggle.
  ASSERT_TRUE(call_item(*service, "SecondaryActivate"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(main_window_mapped(true));
  EXPECT_TRUE(app.running());
}

// A call to the item's menu as a panel makes it: the answer printed as
// GVariant text, or the D-Bus error's name.
std::string call_menu(const std::string& service, const char* method, GVariant* parameters) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return "no bus";
  const std::string path = item_property(service, "Menu").value_or("/");
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), "com.canonical.dbusmenu", method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string text = name != nullptr ? name : error->message;
    g_free(name);
    g_error_free(error);
    return text;
  }
  gchar* printed = g_variant_print(reply, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(reply);
  return text;
}

// The menu's other methods, as panels that read the menu item by item and
// send events in groups use them.
TEST_F(StatusNotifierWindowTest, TheMenuAnswersItsPropertyGroupAndShowCalls) {
  Process app = desktop_.start({program().string()}, env_);
  const auto main = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(main.has_value());
  const auto service = watcher_->wait_for_item();
  ASSERT_TRUE(service.has_value());

  const char* none[] = {nullptr};
  const std::string all = call_menu(*service, "GetGroupProperties",
                                    g_variant_new("(@ai^as)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), none));
  EXPECT_NE(all.find("(0, {'children-display': <'submenu'>})"), std::string::npos) << all;
  EXPECT_NE(all.find("(1, {'label': <'显示窗口'>"), std::string::npos) << all;
  EXPECT_NE(all.find("(2, {'label': <'退出'>"), std::string::npos) << all;
  const gint32 some[] = {2, 9};
  const std::string two =
      call_menu(*service, "GetGroupProperties",
                g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, some, 2, sizeof(gint32)), none));
  EXPECT_EQ(two.find("显示窗口"), std::string::npos) << "only the items asked for: " << two;
  EXPECT_NE(two.find("(2, {'label': <'退出'>"), std::string::npos) << two;

  EXPECT_EQ(call_menu(*service, "GetProperty", g_variant_new("(is)", 1, "label")), "(<'显示窗口'>,)");
  EXPECT_EQ(call_menu(*service, "GetProperty", g_variant_new("(is)", 9, "label")), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(call_menu(*service, "GetProperty", g_variant_new("(is)", 1, "icon-name")), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(call_menu(*service, "GetLayout", g_variant_new("(ii^as)", 9, -1, none)), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(call_menu(*service, "AboutToShow", g_variant_new("(i)", 0)), "(false,)");
  const gint32 root[] = {0};
  EXPECT_EQ(call_menu(*service, "AboutToShowGroup",
                      g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, root, 1, sizeof(gint32)))),
            "([], [])");
  EXPECT_EQ(call_menu(*service, "Reorder", nullptr), "org.freedesktop.DBus.Error.UnknownMethod");

  // A group of events: the unknown id is named, the known one is acted on.
  desktop_.request_close(main->id);
  ASSERT_TRUE(main_window_mapped(false));
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 9, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
  EXPECT_EQ(call_menu(*service, "EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&events))), "([9],)");
  EXPECT_TRUE(main_window_mapped(true)) << "\"显示窗口\" from the group shows the window";
  EXPECT_TRUE(app.running());
}

// A panel that draws no menus of its own (ItemIsMenu is false) asks for ours
// with ContextMenu at a point of the screen; there is no event of ours to
// open it from.
TEST_F(StatusNotifierWindowTest, ContextMenuOpensTheMenuAtThePointAndItsItemsWork) {
  Process app = desktop_.start({program().string()}, env_);
  const auto main = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(main.has_value());
  const auto service = watcher_->wait_for_item();
  ASSERT_TRUE(service.has_value());
  desktop_.request_close(main->id);
  ASSERT_TRUE(main_window_mapped(false));

  ASSERT_TRUE(call_item(*service, "ContextMenu", 200, 150));
  std::optional<std::string> menu;
  ASSERT_TRUE(wait_until([&] { return (menu = open_popup_menu(desktop_)).has_value(); }, 10s)) << "no menu mapped";
  EXPECT_EQ(window_position(desktop_, *menu), (std::pair<int, int>{200, 150}));
  choose_menu_item(desktop_, *menu, 0, 2);
  EXPECT_TRUE(main_window_mapped(true)) << "the menu's \"显示窗口\" shows the window";

  ASSERT_TRUE(call_item(*service, "ContextMenu", 0, 0));
  ASSERT_TRUE(wait_until([&] { return (menu = open_popup_menu(desktop_)).has_value(); }, 10s)) << "no menu at the pointer";
  choose_menu_item(desktop_, *menu, 1, 2);
  EXPECT_TRUE(wait_until([&] { return !app.running(); }, 20s)) << "the menu's \"退出\" did not end the program";
}

// With the item shown, closing only hides the window; the menu brings it
// back, and "退出" ends the program in order and takes the item off the bus.
TEST_F(StatusNotifierWindowTest, TheMenusShowAndExitItemsWorkThroughTheMenusInterface) {
  WebDriver driver(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
  switch_proxy_on(driver);
  ASSERT_EQ(cores().size(), 1u);
  const pid_t core = cores().at(0);
  const auto service = watcher_->wait_for_item();
  ASSERT_TRUE(service.has_value());
  const auto main = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(main.has_value());

  desktop_.request_close(main->id);
  ASSERT_TRUE(main_window_mapped(false));
  // Answered only once the main thread has handled the close to its end.
  EXPECT_EQ(driver.invoke("core_status"), (Json{{"ok", true}, {"value", true}})) << "closing ended the program";
  EXPECT_FALSE(recorded_exit(0ms).has_value()) << "closing ended the program";

  ASSERT_TRUE(click_menu_item(*service, 1));
  EXPECT_TRUE(main_window_mapped(true)) << "\"显示窗口\" shows the window";

  ASSERT_TRUE(click_menu_item(*service, 2));
  EXPECT_EQ(recorded_exit(), "exit 0");
  EXPECT_FALSE(process_alive(core)) << "the core was left running";
  EXPECT_EQ(proxy_mode(), "'none'");
  EXPECT_EQ(saved_proxy_flag(), false);
  EXPECT_TRUE(wait_until([&] { return watcher_->items().empty(); }, 5s)) << "the item stayed on the bus";
}

// The panel goes (a crash, a restart): the XEmbed tray shows the icon again,
// and the item registers anew when a watcher comes back.
TEST_F(StatusNotifierWindowTest, WhenTheWatcherGoesTheXEmbedIconTakesOverAndTheItemReturnsWithTheWatcher) {
  Process tray = start_system_tray(desktop_);
  Process app = desktop_.start({program().string()}, env_);
  ASSERT_TRUE(watcher_->wait_for_item().has_value());
  EXPECT_TRUE(xembed_icons().empty());

  watcher_.reset();
  EXPECT_TRUE(wait_until([&] { return xembed_icons().size() == 1; }, 20s)) << "no XEmbed icon after the watcher went";

  watcher_ = std::make_unique<StatusNotifierWatcher>();
  EXPECT_TRUE(watcher_->wait_for_item().has_value()) << "the item did not register with the new watcher";
  EXPECT_TRUE(wait_until([&] { return xembed_icons().empty(); }, 20s));
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace veyra::window_testing
