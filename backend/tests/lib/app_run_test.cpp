/*
 * Tests run, the program's entry point, against a FakeBuilder that records each registration in
 * order and runs the setup step and then a test-chosen event loop. The tests check the order of
 * assembly and the stack size of the context thread. They also check that the tray,
 * second-instance, window-event, command and end-request handlers behave, and that startup
 * failures print one line to standard error and end with 101. On return, run must stop the worker
 * pool before the core state its tasks use, and abort HTTP requests still under way. The generated
 * application context and semantic-version parsing are checked as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>

#include "app.hpp"
#include "application_builder.hpp"
#include "application_context.hpp"
#include "core_process.hpp"
#include "embedded_files.hpp"
#include "fake_shell.hpp"
#include "http_client.hpp"
#include "package_info.hpp"
#include "task_runner.hpp"
#include "test_server.hpp"
#include "tray.hpp"

namespace veyra {
namespace {

using testing::FakeShell;
using testing::FakeWindow;

// Reports success for any URL and opens nothing.
struct NoOpener final : UrlOpener {
  Result<void> open_url(const std::string&) override { return {}; }
};

// Records what `run` adds, in order, and plays the shell's part in `run`.
struct FakeBuilder final : ApplicationBuilder {
  FakeShell fake_shell;
  NoOpener opener;
  std::vector<std::string> steps;
  SecondInstanceCallback second_instance;
  std::vector<Plugin> plugins;
  SetupStep setup_step;
  WindowEventHandler window_events;
  InvokeHandler handler;
  EndRequestHandler end_request;
  std::size_t stack_bytes = 0;
  // When set, run_on_thread fails as if no thread could be created, and the work never runs.
  bool thread_fails = false;
  // A non-empty run_error makes run fail with exactly that text before the setup step.
  std::string run_error;
  std::optional<AppContext> context;
  // The default loop returns 0 at once. Tests replace it to act on the assembled application.
  std::function<int(Application&)> event_loop = [](Application&) { return 0; };

  Shell& shell() override { return fake_shell; }
  UrlOpener& url_opener() override { return opener; }
  void single_instance(SecondInstanceCallback callback) override {
    steps.push_back("single_instance");
    second_instance = std::move(callback);
  }
  void plugin(Plugin p) override {
    steps.push_back("plugin " + p.name);
    plugins.push_back(std::move(p));
  }
  void setup(SetupStep step) override {
    steps.push_back("setup");
    setup_step = std::move(step);
  }
  void on_window_event(WindowEventHandler h) override {
    steps.push_back("window_event");
    window_events = std::move(h);
  }
  void invoke_handler(InvokeHandler h) override {
    steps.push_back("invoke_handler");
    handler = std::move(h);
  }
  void on_end_request(EndRequestHandler h) override {
    steps.push_back("end_request");
    end_request = std::move(h);
  }
  Result<void> run_on_thread(std::size_t bytes, std::function<void()> work) override {
    steps.push_back("context_thread");
    stack_bytes = bytes;
    if (thread_fails) return fail("Resource temporarily unavailable");
    // The work runs on a real new thread and is joined, so the context exists before run is
    // called.
    std::thread(std::move(work)).join();
    return {};
  }
  Result<int> run(const AppContext& c, Application& app) override {
    steps.push_back("run");
    context = c;
    if (!run_error.empty()) return fail(run_error);
    // A failed setup step becomes a run failure with a prefix, and the event loop is never
    // entered.
    if (setup_step) {
      auto done = setup_step(app);
      if (!done) return fail("the setup step failed: " + done.error());
    }
    return event_loop(app);
  }
};

struct Captured {
  std::ostringstream err;
  // Redirects std::cerr into err while the object lives. The destructor restores the old buffer,
  // so later output goes where it did before.
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  ~Captured() { std::cerr.rdbuf(old); }
};

TEST(Run, AssemblesTheApplicationInOrderAndAnswersTheExitCode) {
  FakeBuilder builder;
  Platform platform;
  builder.event_loop = [](Application& app) {
    // Asks the shell to exit, as a user ending the program would, before the loop returns.
    app.shell.request_exit(0);
    return 0;
  };
  Captured captured;
  EXPECT_EQ(run(builder, platform), 0);
  // Every handler is registered before the context thread is started and before run.
  EXPECT_EQ(builder.steps, (std::vector<std::string>{"single_instance", "plugin opener", "plugin shell", "setup", "window_event",
                                                     "invoke_handler", "end_request", "context_thread", "run"}));
  // 8 MiB, the stack size run asks for on the context thread.
  EXPECT_EQ(builder.stack_bytes, 8u * 1024 * 1024);
  // A successful start writes nothing to standard error.
  EXPECT_EQ(captured.err.str(), "");
  ASSERT_TRUE(builder.context.has_value());
  EXPECT_EQ(builder.context->package.version, PACKAGE_VERSION);
  // The context carries every embedded page file.
  EXPECT_EQ(builder.context->page_files.size(), embedded_page_files().size());
}

TEST(Run, TheInstalledPartsWork) {
  FakeBuilder builder;
  Platform platform;
  builder.event_loop = [&](Application& app) {
    auto window = std::make_shared<FakeWindow>();
    window->visible = false;
    window->minimized = true;
    // The window is added under the label "main" after setup, because the handlers look it up by
    // that label only when they fire.
    builder.fake_shell.windows["main"] = window;
    // The setup step built the tray icon, whose left click toggles the window.
    auto& tray = builder.fake_shell.tray_host;
    EXPECT_EQ(tray.created.size(), 1u);
    // Returns -1 rather than calling an empty handler, which also makes the outer expectation of 7
    // fail.
    if (!tray.handlers.on_icon) return -1;
    tray.handlers.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up});
    EXPECT_TRUE(window->visible);
    window->visible = false;
    window->minimized = true;
    window->calls.clear();
    // A second start brings the window forward.
    builder.second_instance(app, {"veyra"}, "/");
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    // A close request only hides it.
    WindowEvent close{WindowEvent::Kind::CloseRequested};
    builder.window_events(*window, close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_FALSE(window->visible);
    WindowEvent other{WindowEvent::Kind::Other};
    builder.window_events(*window, other);
    // Only a close request sets prevent_close. Other events pass through.
    EXPECT_FALSE(other.prevent_close);
    // The command handler answers the program's commands.
    std::string answer;
    EXPECT_TRUE(builder.handler(app, Invocation{"app_version", Json::object(), [&](Result<std::string> r) { answer = *r; }}));
    EXPECT_EQ(answer, "\"" + std::string(PACKAGE_VERSION) + "\"");
    // An end request (a signal) is the orderly exit, with status 0.
    EXPECT_TRUE(builder.fake_shell.exit_requests.empty());
    builder.end_request(app);
    // Its steps run on the lane; the exit request comes back to the main thread.
    EXPECT_TRUE(builder.fake_shell.drain_until([&] { return !builder.fake_shell.exit_requests.empty(); }));
    EXPECT_EQ(builder.fake_shell.exit_requests, (std::vector<int>{0}));
    // 7 shows that run answers whatever exit code the event loop returned.
    return 7;
  };
  EXPECT_EQ(run(builder, platform), 7);
}

TEST(Run, RegistersTheCoreStateForTheCoreCommands) {
  FakeBuilder builder;
  Platform platform;
  builder.event_loop = [&](Application& app) {
    EXPECT_NE(app.core_state, nullptr);
    if (app.core_state != nullptr) {
      EXPECT_TRUE(stop_core(*app.core_state).has_value()) << "a fresh state holds no core and is not poisoned";
    }
    return 0;
  };
  EXPECT_EQ(run(builder, platform), 0);
}

TEST(Run, StartUpFailuresWriteOneLineAndEndWith101) {
  struct Case {
    const char* name;
    std::function<void(FakeBuilder&)> arrange;
    const char* line;
  };
  const Case cases[] = {
      {"thread", [](FakeBuilder& b) { b.thread_fails = true; },
       "failed to spawn the thread with an 8 MiB stack that builds the application context: Resource temporarily "
       "unavailable\n"},
      {"run", [](FakeBuilder& b) { b.run_error = "cannot open the display\nsecond line"; },
       "error while running the application: cannot open the display second line\n"},
  };
  for (const auto& c : cases) {
    FakeBuilder builder;
    Platform platform;
    c.arrange(builder);
    Captured captured;
    // 101 is the exit code for every startup failure.
    EXPECT_EQ(run(builder, platform), 101) << c.name;
    // The newline inside the run error becomes a space, so the report stays a single line.
    EXPECT_EQ(captured.err.str(), c.line) << c.name;
  }
}

TEST(Run, ASetupFailureEndsStartUpWith101) {
  // The shell reports a failed setup step as a failure of running the application.
  FakeBuilder builder;
  Platform platform;
  // The FakeBuilder's run fails with the text it gives for a failed setup step. Only run's own
  // prefix is added to that text.
  builder.run_error = "the setup step failed: no tray";
  Captured captured;
  EXPECT_EQ(run(builder, platform), 101);
  EXPECT_EQ(captured.err.str(), "error while running the application: the setup step failed: no tray\n");
}

TEST(Run, AFailingTraySetupEndsStartUpWith101) {
  FakeBuilder builder;
  Platform platform;
  // Making tray icon creation fail makes the real setup step fail. The FakeBuilder then returns a
  // run error and never enters the loop.
  builder.fake_shell.tray_host.icon = fail("no default window icon");
  bool looped = false;
  builder.event_loop = [&](Application&) {
    looped = true;
    return 0;
  };
  Captured captured;
  EXPECT_EQ(run(builder, platform), 101);
  // The loop never ran, so the failure came from setup.
  EXPECT_FALSE(looped);
  EXPECT_EQ(captured.err.str(), "error while running the application: the setup step failed: no default window icon\n");
}

TEST(ApplicationContext, HoldsTheBuildsIdentityWindowAndIcon) {
  const auto context = generate_context(embedded_page_files(), embedded_window_icon());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->package.name, "Veyra");
  EXPECT_EQ(context->package.identifier, "com.veyra.desktop");
  EXPECT_EQ(context->package.semantic, (SemanticVersion{0, 1, 5, "", ""}));
  const auto& window = context->main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Veyra");
  EXPECT_EQ(window.content, "index.html");
  EXPECT_EQ(std::tuple(window.width, window.height, window.min_width, window.min_height), std::tuple(1180, 760, 1040, 680));
  EXPECT_TRUE(window.resizable && window.visible && window.focus);
  EXPECT_FALSE(window.zoom_hotkeys);
  EXPECT_EQ(context->default_window_icon.width, 32u);
  // 32 by 32 pixels at 4 bytes each is 32 × 32 × 4 = 4096 bytes of RGBA.
  EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
}

// A held core that notes when the state lets go of it.
class NotingChild final : public ChildProcess {
 public:
  explicit NotingChild(std::function<void()> released) : released_(std::move(released)) {}
  // The destructor marks the moment the core state lets go of the child.
  ~NotingChild() override { released_(); }
  // The child never ends by itself, so only destroying it releases it.
  Result<bool> has_ended() override { return false; }
  Result<void> terminate() override { return {}; }
  Result<int> wait() override { return 0; }
  std::optional<ProcessEnd> end() const override { return std::nullopt; }

 private:
  std::function<void()> released_;
};

// What the workers still run uses the application and its state, so those
// must outlive every worker.
TEST(Run, TheWorkersStopBeforeTheStateTheirTasksUseGoes) {
  FakeBuilder builder;
  Platform platform;
  std::mutex mutex;
  std::vector<std::string> order;
  const auto note = [&](const char* what) {
    std::lock_guard lock(mutex);
    order.emplace_back(what);
  };
  builder.event_loop = [&](Application& app) {
    // A lock that fails gives an empty guard, and the child is then not installed.
    auto guard = app.core_state->lock();
    if (guard) guard->child() = std::make_unique<NotingChild>([&] { note("core state released"); });
    // The task sleeps 300 ms so it is still running when the loop returns, and run must wait for
    // it before the state goes.
    app.tasks.spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      note("task done");
    });
    return 0;
  };
  EXPECT_EQ(run(builder, platform), 0);
  // "task done" comes first, so run joined the workers before the core state released its child.
  EXPECT_EQ(order, (std::vector<std::string>{"task done", "core state released"}));
}

// "退出" must not wait for a server that never answers.
TEST(Run, TheEndAbortsRequestsUnderWay) {
  FakeBuilder builder;
  Platform platform;
  testing::SilentServer silent;
  std::optional<HttpResult> answer;
  builder.event_loop = [&](Application& app) {
    app.tasks.spawn([&] {
      HttpRequest request;
      request.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/version";
      answer = send_http_request(request);
    });
    // Waiting until the request is connected makes the shutdown act on a request in progress, not
    // on one not yet sent.
    EXPECT_TRUE(silent.connected_within(std::chrono::seconds(10))) << "the request never reached the server";
    return 0;
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(builder, platform), 0);
  // The server never answers, so finishing within 2 seconds shows the end cut the request off.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
  ASSERT_TRUE(answer.has_value());
  // The aborted request answers an error, not a response.
  EXPECT_FALSE(answer->has_value());
  // Requests are allowed again once the workers have stopped.
  testing::TestServer server;
  server.routes.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
  server.start();
  HttpRequest request;
  request.url = server.url("/");
  // A request sent after run returned succeeds, so the abort does not last past the shutdown.
  EXPECT_TRUE(send_http_request(request).has_value());
}

TEST(SemanticVersion, ParsesTheFormsOfAVersion) {
  EXPECT_EQ(*parse_semantic_version("0.1.5"), (SemanticVersion{0, 1, 5, "", ""}));
  EXPECT_EQ(*parse_semantic_version("1.20.3-beta.2+build.7"), (SemanticVersion{1, 20, 3, "beta.2", "build.7"}));
  EXPECT_EQ(*parse_semantic_version("2.0.0+exp-sha.5114f85"), (SemanticVersion{2, 0, 0, "", "exp-sha.5114f85"}));
  // Refused forms include missing or extra parts, a leading zero, non-digits, an empty pre-release
  // or build, an empty identifier, a leading "v" and a sign.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", "v1.2.3", "1.-2.3"})
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
}

}  // namespace
}  // namespace veyra
