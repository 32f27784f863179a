#include "gtk_shell.hpp"

#include "automation.hpp"
#include "gtk_window.hpp"

namespace veyra::gtk {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

struct Forget {
  std::map<std::string, GtkWindow*, std::less<>>* windows;
  std::string label;
};

}  // namespace

void GtkShell::attach(GtkApplication* application, std::string package_version) {
  application_ = application;
  package_version_ = std::move(package_version);
}

void GtkShell::detach() { application_ = nullptr; }

void GtkShell::add_window(std::string label, GtkWindow* window) {
  windows_[label] = window;
  auto* forget = new Forget{&windows_, std::move(label)};
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* entry = static_cast<Forget*>(data);
        const auto found = entry->windows->find(entry->label);
        if (found != entry->windows->end() && found->second == GTK_WINDOW(widget)) entry->windows->erase(found);
      }),
      forget, +[](gpointer data, GClosure*) { delete static_cast<Forget*>(data); }, GConnectFlags{});
}

std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) {
  const auto found = windows_.find(label);
  if (found == windows_.end()) return nullptr;
  return std::make_shared<GtkShellWindow>(found->second);
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  if (application_ != nullptr) g_application_quit(G_APPLICATION(application_));
}

// Always queued, never run here: g_main_context_invoke would run it on the
// calling worker whenever no loop holds the main context (before the loop
// starts, after it ends).
void GtkShell::run_on_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

UpdateServer GtkShell::update_server() const { return test_update_server().value_or(UpdateServer{}); }

}  // namespace veyra::gtk
