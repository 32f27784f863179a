#include "gtk_application_builder.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "application.hpp"
#include "automation.hpp"
#include "bus_instance_probe.hpp"
#include "gtk_window.hpp"
#include "page_scheme.hpp"
#include "paths.hpp"
#include "web_view_tuning.hpp"

namespace veyra::gtk {
namespace {

std::string current_folder() {
  char* folder = g_get_current_dir();
  std::string out = folder;
  g_free(folder);
  return out;
}

WindowEvent::Kind kind_of(GdkEvent* event) {
  return event->type == GDK_DELETE ? WindowEvent::Kind::CloseRequested : WindowEvent::Kind::Other;
}

struct WindowWatch {
  WindowEventHandler* handler;
  GtkWindow* window;
};

// Every event of the window goes to the handler; only a close request can be
// cancelled, and is whenever the handler says so.
gboolean on_window_gdk_event(GtkWidget*, GdkEvent* event, gpointer data) {
  const auto* watch = static_cast<WindowWatch*>(data);
  if (!*watch->handler) return FALSE;
  GtkShellWindow window(watch->window);
  WindowEvent shell_event{kind_of(event)};
  (*watch->handler)(window, shell_event);
  return shell_event.kind == WindowEvent::Kind::CloseRequested && shell_event.prevent_close;
}

// A shipped program opens no remote inspector, whatever its environment says.
void refuse_remote_inspection() {
  if (automation_build()) return;
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

}  // namespace

GtkApplicationBuilder::GtkApplicationBuilder(int argc, char** argv) : args_(argv, argv + argc) {}

GtkApplicationBuilder::~GtkApplicationBuilder() {
  if (application_ != nullptr) g_object_unref(application_);
}

Result<void> GtkApplicationBuilder::run_on_thread(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return fail(std::strerror(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  auto task = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread{};
  if (error == 0)
    error = pthread_create(
        &thread, &attributes,
        +[](void* data) -> void* {
          (*static_cast<std::function<void()>*>(data))();
          return nullptr;
        },
        task.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  pthread_join(thread, nullptr);
  return {};
}

Result<int> GtkApplicationBuilder::run(const AppContext& context, Application& app) {
  context_ = &context;
  app_ = &app;
  refuse_remote_inspection();
  choose_rendering();

  application_ = gtk_application_new(context.package.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  shell_.attach(application_, context.package.version);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);

  // Before registering: the application's start-up would otherwise end the
  // process itself, with its own status, when there is no display.
  int gtk_argc = static_cast<int>(args_.size());
  std::vector<char*> gtk_args;
  for (auto& arg : args_) gtk_args.push_back(arg.data());
  gtk_args.push_back(nullptr);
  char** gtk_argv = gtk_args.data();
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return fail("cannot open the display");

  if (auto answers = running_instance_answers(context.package.identifier, InstanceLock::ANSWER_DEADLINE); !answers)
    return fail(answers.error());
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "cannot register the application";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }

  std::vector<char*> argv;
  for (auto& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args_.size());

  // The running instance answers over the bus; this process only forwards
  // its command line and ends with the status it is given.
  if (g_application_get_is_remote(G_APPLICATION(application_)))
    return g_application_run(G_APPLICATION(application_), argc, argv.data());

  // No data folder (no home) fails the first step that needs it, with its own words.
  std::optional<std::filesystem::path> data_folder;
  if (app.platform.paths != nullptr)
    if (auto folder = app.platform.paths->app_data_dir()) data_folder = std::move(*folder);
  auto outcome = lock_.acquire(context.package.identifier, args_, current_folder(), data_folder);
  if (!outcome) return fail(outcome.error());
  if (*outcome == InstanceLock::Outcome::HandedOver) return 0;
  auto listening = lock_.listen([this](std::vector<std::string> args, std::string cwd) { second_instance(args, cwd); });
  if (!listening) return fail(listening.error());
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(signal_number, on_end_signal, this));

  const int status = g_application_run(G_APPLICATION(application_), argc, argv.data());
  release_instance();
  if (setup_error_) return fail("the setup step failed: " + *setup_error_);
  if (status != 0 && shell_.exit_code() == 0) return fail("the event loop ended with status " + std::to_string(status));
  return shell_.exit_code();
}

// The event loop has ended: the windows and the tray icon go and the next
// start becomes the running instance at once, even while tasks still under way keep this
// process alive until they finish.
void GtkApplicationBuilder::release_instance() {
  if (auto window = shell_.window(MAIN_WINDOW_LABEL)) (void)window->hide();
  for (GList* windows = gtk_application_get_windows(application_); windows != nullptr;
       windows = gtk_application_get_windows(application_))
    gtk_widget_destroy(GTK_WIDGET(windows->data));
  shell_.remove_tray();
  for (const guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  lock_.release();
  shell_.detach();
  g_object_unref(application_);
  application_ = nullptr;
}

// The first activation creates the window; a later one (the desktop asking
// the running instance over the bus) brings it forward like a second start.
void GtkApplicationBuilder::on_activate(GApplication*, gpointer self) {
  auto* builder = static_cast<GtkApplicationBuilder*>(self);
  if (builder->started_) builder->second_instance({}, "");
  else builder->start_main_window();
}

int GtkApplicationBuilder::on_command_line(GApplication* gapp, GApplicationCommandLine* line, gpointer self) {
  auto* builder = static_cast<GtkApplicationBuilder*>(self);
  if (!g_application_command_line_get_is_remote(line)) {
    g_application_activate(gapp);
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  builder->second_instance(args, cwd != nullptr ? cwd : "");
  return 0;
}

gboolean GtkApplicationBuilder::on_end_signal(gpointer self) {
  auto* builder = static_cast<GtkApplicationBuilder*>(self);
  if (builder->on_end_request_ && builder->app_ != nullptr) builder->on_end_request_(*builder->app_);
  return G_SOURCE_CONTINUE;
}

void GtkApplicationBuilder::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  if (on_second_instance_ && app_ != nullptr) on_second_instance_(*app_, args, cwd);
}

void GtkApplicationBuilder::watch_window_events(GtkWindow* window) {
  auto* watch = new WindowWatch{&on_window_event_, window};
  g_signal_connect_data(
      window, "event", G_CALLBACK(on_window_gdk_event), watch,
      +[](gpointer data, GClosure*) { delete static_cast<WindowWatch*>(data); }, GConnectFlags{});
}

void GtkApplicationBuilder::start_main_window() {
  if (started_) return;
  started_ = true;
  // The program lives on while its window is hidden, until an exit request.
  g_application_hold(G_APPLICATION(application_));

  WebKitWebContext* web_context = webkit_web_context_get_default();
  tune_web_context(web_context);
  register_page_scheme(web_context, context_->page_files);
  GdkPixbuf* icon = window_icon_pixbuf(context_->default_window_icon);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  MainWindowParts parts;
  parts.web_context = web_context;
  parts.opener = &opener_;
  parts.on_call = [this](Invocation call) { dispatch_page_call(*app_, plugins_, invoke_handler_, std::move(call)); };
  parts.controlled_by_automation = automation_build();
  parts.page_world_script = test_site_origins_script();
  const MainWindow main = create_main_window(application_, context_->main_window, context_->default_window_icon, std::move(parts));
  shell_.add_window(context_->main_window.label, main.window);
  watch_window_events(main.window);
  allow_automation(web_context, main.view, context_->package);

  if (setup_) {
    auto done = setup_(*app_);
    if (!done) {
      setup_error_ = done.error();
      g_application_quit(G_APPLICATION(application_));
    }
  }
}

}  // namespace veyra::gtk
