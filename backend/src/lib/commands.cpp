#include "commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <variant>

#include "app.hpp"
#include "controller_relay.hpp"
#include "core_process.hpp"
#include "ports.hpp"
#include "process.hpp"
#include "records.hpp"
#include "serial_lane.hpp"
#include "shell.hpp"
#include "state_file.hpp"
#include "subscription_metadata.hpp"
#include "task_runner.hpp"
#include "update_check.hpp"

namespace veyra {

std::string CommandArgs::missing(std::string_view key) const {
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(message);
}

Result<const Json*> CommandArgs::required(std::string_view key) const {
  if (!args_.is_object()) return fail(missing(key));
  const auto found = args_.find(key);
  if (found == args_.end()) return fail(missing(key));
  return &*found;
}

Result<std::uint16_t> CommandArgs::u16(std::string_view key) const { return read<std::uint16_t>(key, read_u16); }

Result<std::string> CommandArgs::text(std::string_view key) const { return read<std::string>(key, read_text); }

Result<std::optional<Json>> CommandArgs::optional_value(std::string_view key) const {
  if (!args_.is_object()) return std::optional<Json>();
  const auto found = args_.find(key);
  if (found == args_.end() || found->is_null()) return std::optional<Json>();
  return std::optional<Json>(*found);
}

namespace {

// What a command answers: a value for the dispatcher to write, or one that is
// written already (a large relayed answer is never held as a value).
using CommandValue = std::variant<OrderedJson, WrittenJson>;
using Clock = std::chrono::steady_clock;

// What a call brings besides the page's arguments, fixed on the main thread
// when it arrives: a task reads these, never the shell, since the shell
// belongs to the main thread.
struct CallFacts {
  Clock::time_point arrived;
  std::string package_version;
  UpdateServer update_server;
};

// A call left less than a tenth of its time after its wait for a worker
// sends nothing: the request would only end in the transport's own time-out.
constexpr int LEAST_SHARE_OF_LIMIT = 10;

// What is left of a time limit that counts from the call's arrival, so a call
// that waited for a worker keeps no more than its own time; a call whose time
// ran out while it waited says so.
Result<std::chrono::milliseconds> time_left(const CallFacts& facts, std::chrono::milliseconds limit) {
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - facts.arrived);
  if (limit - waited < limit / LEAST_SHARE_OF_LIMIT || limit <= waited) return fail(waited_out(limit));
  return limit - waited;
}

// `keeps` takes what a body's answer holds of a budget, until its reply is
// handed on, whether the body succeeded or failed.
using Body = Result<CommandValue> (*)(Application&, const CommandArgs&, const CallFacts&, AnswerBudget::Share& keeps);

// Where a body runs. On the main thread only what never waits; on the lane,
// in call order, what waits on a child process or the state file (the core,
// the desktop's proxy, the saved state); on a worker what waits on the
// network, the calls overlapping.
// The page sends the update check and a subscription's count one at a time:
// they go ahead of the relays in line and never wait behind them.
enum class Runs { main_thread, lane, worker, worker_at_once };

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

Result<CommandValue> app_version_command(Application& app, const CommandArgs&, const CallFacts&, AnswerBudget::Share&) {
  return OrderedJson(app_version(app.shell));
}

// The shell's text for a service or state it was never given: a fault of the
// program's wiring, never of the page's call.
std::string not_managed(std::string_view command, std::string_view field) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) + "`";
}

Result<CommandValue> find_available_ports_command(Application& app, const CommandArgs& args, const CallFacts&,
                                                  AnswerBudget::Share&) {
  const auto mixed = args.u16("preferredMixedPort");
  if (!mixed) return fail(mixed.error());
  const auto controller = args.u16("preferredControllerPort");
  if (!controller) return fail(controller.error());
  if (app.platform.port_probe == nullptr) return fail(not_managed("find_available_ports", "port_probe"));
  const auto ports = find_available_ports(*app.platform.port_probe, *mixed, *controller);
  if (!ports) return fail(ports.error());
  return available_ports_json(*ports);
}

Result<CommandValue> load_state_command(Application& app, const CommandArgs&, const CallFacts&, AnswerBudget::Share&) {
  if (app.platform.paths == nullptr) return fail(not_managed("load_state", "paths"));
  if (app.platform.uuids == nullptr) return fail(not_managed("load_state", "uuids"));
  auto state = load_state(*app.platform.paths, *app.platform.uuids);
  if (!state) return fail(state.error());
  return persisted_state_json(*state);
}

Result<CommandValue> save_state_command(Application& app, const CommandArgs& args, const CallFacts&, AnswerBudget::Share&) {
  auto state = args.read<PersistedState>("state", [](const Json& value) { return read_persisted_state(value); });
  if (!state) return fail(state.error());
  if (app.platform.paths == nullptr) return fail(not_managed("save_state", "paths"));
  if (auto saved = save_state(*app.platform.paths, *state); !saved) return fail(saved.error());
  return OrderedJson(nullptr);
}

Result<CommandValue> mihomo_request_command(Application& app, const CommandArgs& args, const CallFacts& facts,
                                            AnswerBudget::Share& keeps) {
  auto method = args.text("method");
  if (!method) return fail(method.error());
  auto path = args.text("path");
  if (!path) return fail(path.error());
  auto body = args.optional_value("body");
  if (!body) return fail(body.error());
  const auto port = args.u16("controllerPort");
  if (!port) return fail(port.error());
  auto secret = args.text("secret");
  if (!secret) return fail(secret.error());
  const auto left = time_left(facts, app.limits.controller_request);
  if (!left) return fail(left.error());
  auto answer = mihomo_request({std::move(*method), std::move(*path), std::move(*body), *port, std::move(*secret)}, *left, &keeps);
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Result<CommandValue> check_update_command(Application& app, const CommandArgs&, const CallFacts& facts, AnswerBudget::Share&) {
  UpdateCheckOptions options;
  options.scheme = facts.update_server.scheme;
  options.host = facts.update_server.host;
  const auto left = time_left(facts, app.limits.update_check);
  if (!left) return fail(left.error());
  options.timeout = *left;
  const auto info = check_update(facts.package_version, options);
  if (!info) return fail(info.error());
  return update_info_json(*info);
}

Result<CommandValue> fetch_subscription_metadata_command(Application& app, const CommandArgs& args, const CallFacts& facts,
                                                         AnswerBudget::Share&) {
  const auto url = args.text("url");
  if (!url) return fail(url.error());
  const auto left = time_left(facts, app.limits.subscription_fetch);
  if (!left) return fail(left.error());
  const auto metadata = fetch_subscription_metadata(*url, *left);
  if (!metadata) return fail(metadata.error());
  return subscription_metadata_json(*metadata);
}

// The platform services of core control, or the text naming the first one the
// shell never gave.
Result<CoreServices> core_services(Application& app, std::string_view command) {
  auto& p = app.platform;
  if (p.paths == nullptr) return fail(not_managed(command, "paths"));
  if (p.processes == nullptr) return fail(not_managed(command, "processes"));
  if (p.proxy_settings == nullptr) return fail(not_managed(command, "proxy_settings"));
  if (p.core_executable == nullptr) return fail(not_managed(command, "core_executable"));
  return CoreServices{*p.paths, *p.processes, *p.proxy_settings, *p.core_executable};
}

// The shell's values come first, then the page's arguments in table order.
Result<CommandValue> start_proxy_command(Application& app, const CommandArgs& args, const CallFacts&, AnswerBudget::Share&) {
  auto services = core_services(app, "start_proxy");
  if (!services) return fail(services.error());
  if (app.core_state == nullptr) return fail(not_managed("start_proxy", "state"));
  const auto config = args.text("config");
  if (!config) return fail(config.error());
  const auto mixed_port = args.u16("mixedPort");
  if (!mixed_port) return fail(mixed_port.error());
  const auto controller_port = args.u16("controllerPort");
  if (!controller_port) return fail(controller_port.error());
  const auto secret = args.text("secret");
  if (!secret) return fail(secret.error());
  const auto started = start_proxy(*services, *app.core_state, *config, *mixed_port, *controller_port, *secret);
  if (!started) return fail(started.error());
  return OrderedJson(nullptr);
}

Result<CommandValue> stop_proxy_command(Application& app, const CommandArgs&, const CallFacts&, AnswerBudget::Share&) {
  auto services = core_services(app, "stop_proxy");
  if (!services) return fail(services.error());
  if (app.core_state == nullptr) return fail(not_managed("stop_proxy", "state"));
  const auto stopped = stop_proxy(*services, *app.core_state);
  if (!stopped) return fail(stopped.error());
  return OrderedJson(nullptr);
}

Result<CommandValue> core_status_command(Application& app, const CommandArgs&, const CallFacts&, AnswerBudget::Share&) {
  auto services = core_services(app, "core_status");
  if (!services) return fail(services.error());
  if (app.core_state == nullptr) return fail(not_managed("core_status", "state"));
  const auto running = core_status(*services, *app.core_state);
  if (!running) return fail(running.error());
  return OrderedJson(*running);
}

// How the last held core ended on its own, for the page's own message: null
// when it did not since the last start or stop.
Result<CommandValue> last_core_end_command(Application& app, const CommandArgs&, const CallFacts&, AnswerBudget::Share&) {
  if (app.core_state == nullptr) return fail(not_managed("last_core_end", "state"));
  const auto end = last_core_end(*app.core_state);
  if (!end) return fail(end.error());
  if (!*end) return OrderedJson(nullptr);
  const CoreEnd& core = **end;
  OrderedJson answer = OrderedJson::object();
  answer["exitStatus"] = core.process.exit_status;
  answer["signal"] = core.process.signal;
  answer["lastLine"] = core.last_line;
  answer["outOfMemory"] = core.out_of_memory;
  answer["memoryLimitMiB"] = CORE_MEMORY_LIMIT >> 20;
  return answer;
}

Result<CommandValue> mihomo_version_command(Application& app, const CommandArgs&, const CallFacts&, AnswerBudget::Share&) {
  auto services = core_services(app, "mihomo_version");
  if (!services) return fail(services.error());
  const auto version = mihomo_version(*services);
  if (!version) return fail(version.error());
  return OrderedJson(*version);
}

// The dispatcher's table; a name is matched byte for byte.
constexpr std::array COMMANDS = {
    Command{"app_version", Runs::main_thread, app_version_command},
    Command{"load_state", Runs::lane, load_state_command},
    Command{"save_state", Runs::lane, save_state_command},
    Command{"find_available_ports", Runs::main_thread, find_available_ports_command},
    Command{"start_proxy", Runs::lane, start_proxy_command},
    Command{"stop_proxy", Runs::lane, stop_proxy_command},
    Command{"core_status", Runs::lane, core_status_command},
    Command{"mihomo_version", Runs::lane, mihomo_version_command},
    Command{"last_core_end", Runs::lane, last_core_end_command},
    Command{"mihomo_request", Runs::worker, mihomo_request_command},
    Command{"check_update", Runs::worker_at_once, check_update_command},
    Command{"fetch_subscription_metadata", Runs::worker_at_once, fetch_subscription_metadata_command},
};

// The reply's text; `keeps` takes over what the answer holds of a budget,
// to be let go once the reply is handed on.
Result<std::string> run_body(const Command& command, Application& app, const Json& args, const CallFacts& facts,
                             AnswerBudget::Share& keeps) {
  return guard_command(command.name, [&]() -> Result<std::string> {
    const CommandArgs reader(command.name, args);
    auto result = command.body(app, reader, facts, keeps);
    if (!result) return fail(result.error());
    if (auto* written = std::get_if<WrittenJson>(&*result)) {
      keeps = std::move(written->share);
      return std::move(written->text);
    }
    return write_compact_json(std::get<OrderedJson>(*result));
  });
}

}  // namespace

std::string command_not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string waited_out(std::chrono::milliseconds limit) {
  return "等待空闲线程时已用完 " + time_limit_text(limit) + "的时限，请求没有发出";
}

std::string command_failed(std::string_view name, std::string_view what) {
  return "command " + std::string(name) + " failed: " + std::string(what);
}

Result<std::string> guard_command(std::string_view name, const std::function<Result<std::string>()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return fail(command_failed(name, error.what()));
  } catch (...) {
    return fail(command_failed(name, "unknown exception"));
  }
}

bool invoke_handler(Application& app, Invocation call) {
  const Command* command = nullptr;
  for (const auto& candidate : COMMANDS)
    if (candidate.name == call.name) command = &candidate;
  if (command == nullptr) return false;

  auto facts = std::make_shared<const CallFacts>(CallFacts{Clock::now(), app.shell.package_version(), app.shell.update_server()});
  if (command->runs == Runs::main_thread) {
    AnswerBudget::Share keeps;
    call.reply(run_body(*command, app, call.args, *facts, keeps));
    return true;
  }
  auto shared = std::make_shared<Invocation>(std::move(call));
  auto work = [&app, command, shared, facts]() mutable {
    auto keeps = std::make_shared<AnswerBudget::Share>();
    auto result = std::make_shared<Result<std::string>>(run_body(*command, app, shared->args, *facts, *keeps));
    // The call goes to the main thread whole: the shell's reply handle must
    // be answered and released there, never by this thread. The answer's
    // share of the budget goes with it, once the reply is handed on.
    app.shell.run_on_main([call = std::move(shared), result, keeps] { call->reply(std::move(*result)); });
  };
  if (command->runs == Runs::worker) {
    app.tasks.spawn(std::move(work));
    return true;
  }
  if (command->runs == Runs::worker_at_once) {
    app.tasks.spawn_unqueued(std::move(work));
    return true;
  }
  // The lane closes once the exit is under way: nothing may switch the proxy
  // on again, or write the state, behind it.
  if (!app.lane.post(std::move(work))) shared->reply(fail(std::string(PROGRAM_EXITING)));
  return true;
}

}  // namespace veyra
