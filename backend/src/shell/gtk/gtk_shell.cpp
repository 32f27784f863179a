#include "gtk_shell.hpp"

#include "automation.hpp"
#include "gtk_window.hpp"

namespace veyra::gtk {
namespace {

// One task per dispatch, so the window's own events still come between
// tasks of a long burst.
gboolean run_next_task(gpointer data) {
  return static_cast<MainThreadQueue*>(data)->run_next() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// One queue for the process, as there is one main loop: it outlives every
// source that may still name it, and nothing of a worker's reaches the main
// thread except through its lock.
MainThreadQueue& main_thread_queue() {
  static auto* queue = new MainThreadQueue;
  return *queue;
}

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
bool MainThreadQueue::push(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

bool MainThreadQueue::run_next() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) {
      scheduled_ = false;
      return false;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
  // Whatever the task holds is let go here, on the main thread, before the
  // next one runs.
  task = nullptr;
  std::lock_guard lock(mutex_);
  if (!tasks_.empty()) return true;
  scheduled_ = false;
  return false;
}

void GtkShell::run_on_main(std::function<void()> task) {
  MainThreadQueue& queue = main_thread_queue();
  if (queue.push(std::move(task))) g_idle_add_full(G_PRIORITY_DEFAULT, run_next_task, &queue, nullptr);
}

UpdateServer GtkShell::update_server() const { return test_update_server().value_or(UpdateServer{}); }

}  // namespace veyra::gtk
