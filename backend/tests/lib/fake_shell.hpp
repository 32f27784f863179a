#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "package_info.hpp"
#include "shell.hpp"
#include "tray_host.hpp"

namespace veyra::testing {

// A window that records what was asked of it and can be told to fail.
class FakeWindow final : public ShellWindow {
 public:
  bool visible = true;
  bool minimized = false;
  bool fail_all = false;
  // Steps that fail on their own, by name ("hide", "is_visible", ...).
  std::set<std::string, std::less<>> failing;
  std::vector<std::string> calls;

  Result<void> show() override {
    return step("show", [this] { visible = true; });
  }
  Result<void> hide() override {
    return step("hide", [this] { visible = false; });
  }
  Result<void> unminimize() override {
    return step("unminimize", [this] { minimized = false; });
  }
  Result<void> set_focus() override {
    return step("set_focus", [] {});
  }
  Result<bool> is_visible() override {
    if (fail_all || failing.contains("is_visible")) return fail("window gone");
    return visible;
  }
  Result<bool> is_minimized() override {
    if (fail_all) return fail("window gone");
    return minimized;
  }

 private:
  Result<void> step(const char* name, const std::function<void()>& effect) {
    calls.emplace_back(name);
    if (fail_all || failing.contains(name)) return fail(std::string(name) + " failed");
    effect();
    return {};
  }
};

// A tray host that keeps what it was given, so a test can play the shell's
// part and fire menu choices and icon events.
class FakeTrayHost final : public TrayHost {
 public:
  Result<Icon> icon = Icon{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::optional<std::string> create_error;
  std::vector<TrayIconOptions> created;
  TrayHandlers handlers;
  bool shown = true;

  Result<Icon> default_window_icon() override { return icon; }
  Result<void> create_tray_icon(TrayIconOptions options, TrayHandlers given) override {
    created.push_back(std::move(options));
    if (create_error) return fail(*create_error);
    handlers = std::move(given);
    return {};
  }
  bool shown_on_desktop() override { return shown; }
};

// A shell whose main-thread queue the test drains itself.
class FakeShell final : public Shell {
 public:
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::vector<int> exit_requests;
  FakeTrayHost tray_host;

  std::shared_ptr<ShellWindow> window(std::string_view label) override {
    const auto found = windows.find(label);
    if (found == windows.end()) return nullptr;
    return found->second;
  }
  std::string package_version() const override { return PACKAGE_VERSION; }
  void request_exit(int code) override { exit_requests.push_back(code); }
  TrayHost& tray() override { return tray_host; }
  // The download server the update check asks; the build's unless a test names one.
  UpdateServer server;
  UpdateServer update_server() const override { return server; }
  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(task));
  }
  // Runs what was handed to the main thread so far; answers how many ran.
  int drain_main() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(main_queue_);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
  }
  // Runs the main-thread queue, as the event loop would, until `done` holds
  // or `limit` has passed; answers whether it held.
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      drain_main();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> main_queue_;
};

}  // namespace veyra::testing
