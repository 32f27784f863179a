// The tray against the desktop parts users run, none of them ours: Debian's
// StatusNotifierWatcher (`status-notifier-watcher`), its host
// (`gtk-sni-tray-standalone`) and an XEmbed tray (`trayer`). The watcher
// takes its bus name before it serves its object, so an item that registers
// at the wrong moment is refused.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driven_program.hpp"
#include "real_core.hpp"
#include "session_bus.hpp"
#include "status_notifier_watcher.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {
namespace {

class DebianPanelWindowTest : public DrivenProgramTest {
 protected:
  void SetUp() override {
    VEYRA_REQUIRE_REAL_CORE(core);
    install_program(core);
  }

  Process start_watcher() {
    Process watcher = desktop_.start({"status-notifier-watcher"});
    EXPECT_TRUE(wait_until([] { return session_bus_name_has_owner("org.kde.StatusNotifierWatcher"); }, 15s))
        << "status-notifier-watcher (haskell-status-notifier-item-utils) did not come up";
    return watcher;
  }
  Process start_host() { return desktop_.start({"gtk-sni-tray-standalone", "--bottom"}); }

  bool xembed_icon_shown() const { return xdotool(desktop_, {"search", "--onlyvisible", "--class", "^veyra-tray$"}).size() == 1; }
  bool item_registered() const { return !registered_items().empty(); }

  // gtk-sni-tray-standalone's name on the bus: org.kde.StatusNotifierHost-standalone-<pid>.
  static bool host_on_bus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, nullptr);
    g_object_unref(bus);
    bool found = false;
    if (reply != nullptr) {
      GVariantIter* names = nullptr;
      g_variant_get(reply, "(as)", &names);
      const char* name = nullptr;
      while (!found && g_variant_iter_next(names, "&s", &name))
        found = std::string_view(name).starts_with("org.kde.StatusNotifierHost-");
      g_variant_iter_free(names);
      g_variant_unref(reply);
    }
    return found;
  }
};

// The panel restarts while the program runs (a session's panel crashing, an
// update): each time, the item registers with the new watcher, and the icon
// is never lost from both trays at once.
TEST_F(DebianPanelWindowTest, TheItemSurvivesTwentyWatcherRestarts) {
  Process tray = start_system_tray(desktop_);
  Process watcher = start_watcher();
  Process host = start_host();
  Process app = desktop_.start({program().string()}, env_);
  ASSERT_TRUE(main_window_mapped(true));
  ASSERT_TRUE(wait_until([&] { return item_registered(); }, 20s)) << "no item with a watcher and host that were up first";

  for (int restart = 1; restart <= 20; ++restart) {
    watcher.stop();
    ASSERT_TRUE(wait_until([] { return !session_bus_name_has_owner("org.kde.StatusNotifierWatcher"); }, 10s));
    EXPECT_TRUE(wait_until([&] { return xembed_icon_shown(); }, 20s)) << "restart " << restart << ": no icon while no watcher";
    watcher = start_watcher();
    EXPECT_TRUE(wait_until([&] { return item_registered(); }, 20s)) << "restart " << restart << ": the item was lost";
    // The host never registers again with the new watcher, but it is still
    // there and draws the item: exactly one of the two shows the icon.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(item_registered() && host_on_bus() && !xembed_icon_shown())
        << "restart " << restart << ": registered " << item_registered() << ", host " << host_on_bus() << ", XEmbed icon "
        << xembed_icon_shown();
    if (HasFailure()) break;
  }
  EXPECT_TRUE(app.running());
}

// A watcher comes up after the program, with no host yet: the item registers
// but nothing shows it, so the XEmbed icon stays until a host comes.
TEST_F(DebianPanelWindowTest, TheXEmbedIconStaysUntilAHostShowsTheItem) {
  Process tray = start_system_tray(desktop_);
  Process app = desktop_.start({program().string()}, env_);
  ASSERT_TRUE(main_window_mapped(true));
  ASSERT_TRUE(wait_until([&] { return xembed_icon_shown(); }, 20s)) << "no icon without a watcher";

  Process watcher = start_watcher();
  ASSERT_TRUE(wait_until([&] { return item_registered(); }, 20s)) << "the item did not register with a later watcher";
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(watcher_has_host());
  EXPECT_TRUE(xembed_icon_shown()) << "a watcher without a host shows nothing";

  Process host = start_host();
  EXPECT_TRUE(wait_until([&] { return watcher_has_host(); }, 20s)) << "gtk-sni-tray-standalone did not register as host";
  EXPECT_TRUE(wait_until([&] { return !xembed_icon_shown(); }, 20s)) << "the XEmbed icon stayed beside the shown item";
  EXPECT_TRUE(item_registered());
  EXPECT_TRUE(app.running());
}

// Debian's host does not register again with a watcher that restarted, yet
// it still draws the item (and passes its clicks on): the program must take
// it for shown, so an XEmbed tray beside it gets no second icon and closing
// the window only hides it. Once the host itself goes, the icon is none
// again: the XEmbed one comes back, or, with no XEmbed tray, closing ends the
// program in order.
class DebianHostAfterWatcherRestart : public DebianPanelWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DebianHostAfterWatcherRestart, StillCountsAsShowingTheItem) {
  const bool with_xembed_tray = GetParam();
  Process tray = with_xembed_tray ? start_system_tray(desktop_) : Process{};
  Process watcher = start_watcher();
  Process host = start_host();
  ASSERT_TRUE(wait_until([] { return watcher_has_host(); }, 20s)) << "gtk-sni-tray-standalone did not register as host";
  Process app = desktop_.start({program().string()}, env_);
  ASSERT_TRUE(main_window_mapped(true));
  ASSERT_TRUE(wait_until([&] { return item_registered(); }, 20s));

  for (int restart = 1; restart <= 2; ++restart) {
    watcher.stop();
    ASSERT_TRUE(wait_until([] { return !session_bus_name_has_owner("org.kde.StatusNotifierWatcher"); }, 10s));
    watcher = start_watcher();
    ASSERT_TRUE(wait_until([&] { return item_registered(); }, 20s)) << "restart " << restart;
  }
  ASSERT_FALSE(watcher_has_host()) << "the host registered again: this desktop no longer shows the case";
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(xembed_icon_shown()) << "a second icon beside the one the host draws";

  const auto window = desktop_.wait_for_window("Veyra");
  ASSERT_TRUE(window.has_value());
  desktop_.request_close(window->id);
  EXPECT_TRUE(main_window_mapped(false));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app.running()) << "closing the window ended the program though the host shows its icon";
  const auto items = registered_items();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(call_item(items.at(0), "Activate"));
  EXPECT_TRUE(main_window_mapped(true)) << "the host's click did not bring the window back";

  host.stop();
  if (with_xembed_tray) {
    EXPECT_TRUE(wait_until([&] { return xembed_icon_shown(); }, 20s)) << "no icon once the host went";
    return;
  }
  std::this_thread::sleep_for(1500ms);
  desktop_.request_close(window->id);
  EXPECT_EQ(app.wait_for(30s), 0) << "with nothing to bring it back, closing must end the program";
}

INSTANTIATE_TEST_SUITE_P(Trays, DebianHostAfterWatcherRestart, ::testing::Bool(),
                         [](const auto& test) { return std::string(test.param ? "BesideAnXEmbedTray" : "Alone"); });

// No GTK or GLib critical on any of these desktops: with fatal criticals the
// program would end at the first one.
TEST_F(DebianPanelWindowTest, StartsWithoutACriticalOnEachDesktop) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> parts;
  };
  const Case cases[] = {
      {"an XEmbed tray", {{"trayer", "--edge", "top", "--widthtype", "request", "--height", "32"}}},
      {"a StatusNotifier panel", {{"status-notifier-watcher"}, {"gtk-sni-tray-standalone", "--bottom"}}},
      {"a window manager and no tray", {{"openbox"}}},
      {"a window manager and an XEmbed tray", {{"openbox"}, {"trayer", "--edge", "top", "--widthtype", "request"}}},
  };
  Env env = env_;
  env["G_DEBUG"] = "fatal-criticals";
  for (const auto& c : cases) {
    std::vector<Process> parts;
    for (const auto& part : c.parts) {
      parts.push_back(desktop_.start(part));
      std::this_thread::sleep_for(500ms);
    }
    Process app = desktop_.start({program().string()}, env);
    // Found anywhere in the tree: a window manager puts it into a frame.
    const auto shown = [&] { return !xdotool(desktop_, {"search", "--onlyvisible", "--name", "^Veyra$"}).empty(); };
    EXPECT_TRUE(wait_until(shown, 45s)) << c.name;
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(app.running()) << c.name << ": ended by a critical (see its log)";
    app.stop();
    for (auto& part : parts) part.stop();
    ASSERT_TRUE(wait_until([&] { return !shown(); }, 10s));
  }
}

}  // namespace
}  // namespace veyra::window_testing
