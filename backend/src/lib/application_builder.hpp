#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "application.hpp"
#include "application_context.hpp"
#include "plugins.hpp"
#include "result.hpp"
#include "shell.hpp"

namespace veyra {

// Called in the running instance when the program is started again.
using SecondInstanceCallback = std::function<void(Application& app, const std::vector<std::string>& args, const std::string& cwd)>;

// Run once, after the main window exists; a failure ends start-up.
using SetupStep = std::function<Result<void>(Application& app)>;

// Receives every event of every window; a close request is cancelled by
// setting `prevent_close`.
using WindowEventHandler = std::function<void(ShellWindow& window, WindowEvent& event)>;

// Called on the main thread when the session or the terminal asks the program
// to end (on Linux SIGINT, SIGTERM and SIGHUP).
using EndRequestHandler = std::function<void(Application& app)>;

// The desktop application shell's builder: `run` adds the program's parts to
// it in order and then runs the application it builds.
class ApplicationBuilder {
 public:
  virtual ~ApplicationBuilder() = default;

  // The shell the application runs in.
  virtual Shell& shell() = 0;
  // The desktop's default handler for addresses.
  virtual UrlOpener& url_opener() = 0;

  virtual void single_instance(SecondInstanceCallback callback) = 0;
  virtual void plugin(Plugin plugin) = 0;
  virtual void setup(SetupStep step) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void invoke_handler(InvokeHandler handler) = 0;
  virtual void on_end_request(EndRequestHandler handler) = 0;

  // Runs `work` on a new thread with a stack of `stack_bytes` and waits for
  // it; fails when the thread cannot be created.
  virtual Result<void> run_on_thread(std::size_t stack_bytes, std::function<void()> work) = 0;

  // Builds the application and runs its event loop until an exit request;
  // answers that request's exit code. A second start hands over to the
  // running instance and answers 0 before any window is shown.
  virtual Result<int> run(const AppContext& context, Application& app) = 0;
};

}  // namespace veyra
