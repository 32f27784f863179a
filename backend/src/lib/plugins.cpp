/*
 * Routes the page's calls. Names of the form "plugin:<name>|<command>" go to the matching Plugin's
 * invoke, whose result is written as compact JSON. Any other name goes to the command handler. The
 * opener plugin grants only open_url and checks its arguments and scope before the opener runs.
 * The shell plugin refuses every command.
 */
#include "plugins.hpp"

namespace veyra {

std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(std::string_view name) {
  constexpr std::string_view PREFIX = "plugin:";
  if (!name.starts_with(PREFIX)) return std::nullopt;
  name.remove_prefix(PREFIX.size());
  const auto bar = name.find('|');
  // Both names must be non-empty, so "plugin:|x" and "plugin:opener|" give nullopt. Only the first
  // "|" splits: "plugin:a|b|c" gives "a" and "b|c".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return std::pair{name.substr(0, bar), name.substr(bar + 1)};
}

std::string command_not_allowed(std::string_view plugin, std::string_view command) {
  return std::string(plugin) + "." + std::string(command) + " not allowed";
}

std::string url_not_allowed(std::string_view url) { return "not allowed to open url " + std::string(url); }

Plugin url_opener_plugin(UrlOpener& opener) {
  return Plugin{"opener", [&opener](Application&, std::string_view command, const Json& args) -> Result<Json> {
                  const std::string name = "plugin:opener|" + std::string(command);
                  if (command != "open_url") return fail(command_not_allowed("opener", command));
                  const CommandArgs reader(name, args);
                  auto url = reader.text("url");
                  if (!url) return fail(url.error());
                  auto with = reader.optional_value("with");
                  if (with && *with) return fail(command_not_allowed("opener", "open_url with a program"));
                  // The scope is checked only after the arguments are read, and before the desktop
                  // opener is called.
                  if (!url_in_opener_scope(*url)) return fail(url_not_allowed(*url));
                  auto opened = opener.open_url(*url);
                  if (!opened) return fail(opened.error());
                  return Json(nullptr);
                }};
}

Plugin process_service_plugin() {
  return Plugin{"shell", [](Application&, std::string_view command, const Json&) -> Result<Json> {
                  return fail(command_not_allowed("shell", command));
                }};
}

void dispatch_page_call(Application& app, const std::vector<Plugin>& plugins, const InvokeHandler& handler, Invocation call) {
  if (const auto parts = split_plugin_command(call.name)) {
    for (const auto& plugin : plugins) {
      if (plugin.name != parts->first) continue;
      auto result = plugin.invoke(app, parts->second, call.args);
      // The first plugin whose name matches answers. Its failure, or its value written as compact
      // JSON, is the reply.
      if (!result) return call.reply(fail(result.error()));
      return call.reply(write_compact_json(*result));
    }
    // A well-formed plugin name with no matching plugin is reported as not found under the full
    // call name.
    return call.reply(fail(command_not_found(call.name)));
  }
  // The handler keeps the reply only when it handles the call.
  auto reply = call.reply;
  const std::string name = call.name;
  if (!handler || !handler(app, std::move(call))) reply(fail(command_not_found(name)));
}

}  // namespace veyra
