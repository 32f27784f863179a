#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "application_builder.hpp"
#include "gio_url_opener.hpp"
#include "gtk_shell.hpp"
#include "instance_lock.hpp"
#include "main_window.hpp"

namespace veyra::gtk {

// The application builder of the GTK 3 + WebKitGTK shell.
//
// Single instance: the GtkApplication (id com.veyra.desktop) hands a second
// start's command line to the running instance over the session bus. The
// running instance also holds a per-user lock with a socket beside it, so
// that a start that cannot reach the bus (or reaches another one) still
// finds it: there are never two instances.
class GtkApplicationBuilder final : public ApplicationBuilder {
 public:
  GtkApplicationBuilder(int argc, char** argv);
  ~GtkApplicationBuilder() override;
  GtkApplicationBuilder(const GtkApplicationBuilder&) = delete;
  GtkApplicationBuilder& operator=(const GtkApplicationBuilder&) = delete;

  Shell& shell() override { return shell_; }
  UrlOpener& url_opener() override { return opener_; }
  void single_instance(SecondInstanceCallback callback) override { on_second_instance_ = std::move(callback); }
  void plugin(Plugin plugin) override { plugins_.push_back(std::move(plugin)); }
  void setup(SetupStep step) override { setup_ = std::move(step); }
  void on_window_event(WindowEventHandler handler) override { on_window_event_ = std::move(handler); }
  void invoke_handler(InvokeHandler handler) override { invoke_handler_ = std::move(handler); }
  // SIGINT, SIGTERM and SIGHUP, taken on the main loop from registration on.
  void on_end_request(EndRequestHandler handler) override { on_end_request_ = std::move(handler); }
  Result<void> run_on_thread(std::size_t stack_bytes, std::function<void()> work) override;
  Result<int> run(const AppContext& context, Application& app) override;

 private:
  struct Running;

  static void on_activate(GApplication* gapp, gpointer self);
  static int on_command_line(GApplication* gapp, GApplicationCommandLine* line, gpointer self);
  static gboolean on_end_signal(gpointer self);
  void start_main_window();
  void release_instance();
  void second_instance(const std::vector<std::string>& args, const std::string& cwd);
  void watch_window_events(GtkWindow* window);

  std::vector<std::string> args_;
  GtkShell shell_;
  GioUrlOpener opener_;
  InstanceLock lock_;
  SecondInstanceCallback on_second_instance_;
  std::vector<Plugin> plugins_;
  SetupStep setup_;
  WindowEventHandler on_window_event_;
  InvokeHandler invoke_handler_;
  EndRequestHandler on_end_request_;
  std::vector<guint> signal_sources_;

  GtkApplication* application_ = nullptr;
  const AppContext* context_ = nullptr;
  Application* app_ = nullptr;
  bool started_ = false;
  std::optional<std::string> setup_error_;
};

}  // namespace veyra::gtk
