// The tray against the desktop parts users run, none of them ours: Debian's
// StatusNotifierWatcher (`status-notifier-watcher`), its host
// (`gtk-sni-tray-standalone`) and an XEmbed tray (`trayer`). The watcher
// takes its bus name before it serves its object, so an item that registers
// at the wrong moment is refused.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "driven_program.hpp"
#include "real_core.hpp"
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
    EXPECT_TRUE(wait_until([] { return name_has_owner("org.kde.StatusNotifierWatcher"); }, 15s))
        << "status-notifier-watcher (haskell-status-notifier-item-utils) did not come up";
    return watcher;
  }
  Process start_host() { return desktop_.start({"gtk-sni-tray-standalone", "--bottom"}); }

  bool xembed_icon_shown() const { return xdotool(desktop_, {"search", "--onlyvisible", "--class", "^veyra-tray$"}).size() == 1; }
  bool item_registered() const { return !registered_items().empty(); }

  static bool name_has_owner(const std::string& name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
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
    ASSERT_TRUE(wait_until([] { return !name_has_owner("org.kde.StatusNotifierWatcher"); }, 10s));
    EXPECT_TRUE(wait_until([&] { return xembed_icon_shown(); }, 20s)) << "restart " << restart << ": no icon while no watcher";
    watcher = start_watcher();
    EXPECT_TRUE(wait_until([&] { return item_registered(); }, 20s)) << "restart " << restart << ": the item was lost";
    // Whatever the host makes of the new watcher, one of the two shows the icon.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(item_registered() && (watcher_has_host() || xembed_icon_shown()))
        << "restart " << restart << ": registered " << item_registered() << ", host " << watcher_has_host() << ", XEmbed icon "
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
