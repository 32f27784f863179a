#include "app.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>

#include "application.hpp"
#include "application_builder.hpp"
#include "application_context.hpp"
#include "commands.hpp"
#include "core_process.hpp"
#include "core_watch.hpp"
#include "embedded_files.hpp"
#include "http_client.hpp"
#include "plugins.hpp"
#include "serial_lane.hpp"
#include "shell.hpp"
#include "task_runner.hpp"
#include "tray.hpp"

namespace veyra {
namespace {

int startup_failure(const std::string& what, const std::string& error) {
  std::string line = what + ": " + error;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::cerr << line << std::endl;
  return STARTUP_FAILURE_EXIT;
}

// Two workers wait for the first calls; more start as calls overlap, so a
// quick call never waits behind slow ones.
constexpr std::size_t TASK_WORKERS_IDLE = 2;

// Ends the program's asynchronous work before anything it uses goes: the
// requests under way are aborted (no worker waits for a silent server) and
// every worker is joined; the lane finishes the piece under way (bounded by
// its own time limits), drops the rest and is joined.
class WorkersStop {
 public:
  WorkersStop(ThreadPool& tasks, SerialLane& lane) : tasks_(tasks), lane_(lane) {}
  WorkersStop(const WorkersStop&) = delete;
  WorkersStop& operator=(const WorkersStop&) = delete;
  ~WorkersStop() {
    abort_http_requests();
    tasks_.stop();
    allow_http_requests();
    lane_.stop();
  }

 private:
  ThreadPool& tasks_;
  SerialLane& lane_;
};

}  // namespace

int run(ApplicationBuilder& builder, Platform& platform) {
  builder.single_instance([](Application& app, const std::vector<std::string>& args, const std::string& cwd) {
    on_second_instance(app.shell, args, cwd);
  });
  builder.plugin(url_opener_plugin(builder.url_opener()));
  builder.plugin(process_service_plugin());

  // The managed state lives here, as long as the program.
  ThreadPool tasks(TASK_WORKERS_IDLE, TASK_WORKERS_MAX, std::chrono::seconds(30), TASK_WORKERS_RESERVE);
  // Ending the program releases a running core without stopping it; only the
  // tray's exit item stops it.
  CoreState core_state;
  SerialLane lane;
  Application app{builder.shell(), platform, tasks, lane, &core_state};

  // A core that ends while held is noticed here, not only when the page asks:
  // the page may be hidden for hours. The look runs on the lane, one at a time
  // with the core commands and the exit; once the exit has closed the lane,
  // no look runs any more.
  std::optional<CoreServices> services;
  if (platform.paths && platform.processes && platform.proxy_settings && platform.core_executable)
    services.emplace(*platform.paths, *platform.processes, *platform.proxy_settings, *platform.core_executable);
  std::optional<CoreWatch> core_watch;
  if (services)
    core_watch.emplace([&lane](std::function<void()> look) { (void)lane.post(std::move(look)); },
                       [&services, &core_state] { (void)core_status(*services, core_state); });

  builder.setup(setup_tray);
  builder.on_window_event([&app](ShellWindow& window, WindowEvent& event) { on_window_event(app, window, event); });
  builder.invoke_handler(invoke_handler);
  // Ctrl+C, a hang-up or the session's end: the same orderly exit as "退出".
  builder.on_end_request(exit_app);

  std::optional<AppContext> context;
  std::string context_error = "the context was not built";
  // Declared after everything the tasks use, so it runs first.
  const WorkersStop workers_stop(tasks, lane);
  auto spawned = builder.run_on_thread(CONTEXT_THREAD_STACK_BYTES, [&] {
    try {
      auto built = generate_context(embedded_page_files(), embedded_window_icon());
      if (built) context = std::move(*built);
      else context_error = built.error();
    } catch (const std::exception& error) {
      context_error = error.what();
    }
  });
  if (!spawned)
    return startup_failure("failed to spawn the thread with an 8 MiB stack that builds the application context", spawned.error());
  if (!context) return startup_failure("error while creating the application context", context_error);

  auto exit_code = builder.run(*context, app);
  if (!exit_code) return startup_failure("error while running the application", exit_code.error());
  return *exit_code;
}

}  // namespace veyra
