#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "fake_shell.hpp"
#include "serial_lane.hpp"
#include "task_runner.hpp"

namespace veyra::testing {

// The dispatcher with a fake shell and a worker pool like the program's, driven the way the
// shell drives it: invoke, then run what the workers hand to the main thread.
struct DispatchHarness {
  FakeShell shell;
  Platform platform;
  ThreadPool tasks{2, TASK_WORKERS_MAX};
  SerialLane lane;
  Application app{shell, platform, tasks, lane};

  // Starts a call; `answer` is filled on the (test's) main thread once the
  // reply arrives there.
  struct Pending {
    bool handled = false;
    std::shared_ptr<std::optional<Result<std::string>>> answer = std::make_shared<std::optional<Result<std::string>>>();
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // When the reply reached the main thread.
    std::shared_ptr<std::chrono::steady_clock::time_point> answered = std::make_shared<std::chrono::steady_clock::time_point>();
    std::chrono::duration<double> took() const { return *answered - started; }
  };

  Pending start(const std::string& name, Json args = Json::object()) {
    Pending pending;
    auto answer = pending.answer;
    auto answered = pending.answered;
    pending.handled = invoke_handler(app, Invocation{name, std::move(args), [answer, answered](Result<std::string> r) {
                                                       *answered = std::chrono::steady_clock::now();
                                                       *answer = std::move(r);
                                                     }});
    return pending;
  }

  // Runs the main-thread queue until every pending call has its answer or
  // `limit` has passed.
  void wait_for(std::initializer_list<const Pending*> calls, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    wait_for(std::vector<const Pending*>(calls), limit);
  }
  void wait_for(const std::vector<const Pending*>& calls, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto done = [&] {
      for (const auto* call : calls)
        if (!call->answer->has_value()) return false;
      return true;
    };
    while (!done() && std::chrono::steady_clock::now() < until) {
      shell.drain_main();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::optional<Result<std::string>> call(const std::string& name, Json args = Json::object()) {
    auto pending = start(name, std::move(args));
    if (!pending.handled) return std::nullopt;
    wait_for({&pending});
    return *pending.answer;
  }
};

}  // namespace veyra::testing
