#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application.hpp"
#include "commands.hpp"
#include "json_values.hpp"
#include "result.hpp"
#include "url_opener.hpp"

namespace veyra {

// A facility the shell carries besides the program's own commands; the page
// calls its commands as "plugin:<name>|<command>". They run on the main thread.
struct Plugin {
  std::string name;
  std::function<Result<Json>(Application& app, std::string_view command, const Json& args)> invoke;
};

// The URL opener: `open_url` with `url` (text) opens an address of the
// opener's scope with the desktop's default handler; naming a program to open
// it with (`with`) is not granted. Nothing else of it is granted to the page.
Plugin url_opener_plugin(UrlOpener& opener);

// The process-spawning service: present, and none of its commands granted.
Plugin process_service_plugin();

// "plugin:<name>|<command>" split into its two names; nullopt for any other form.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(std::string_view name);

// The shell's rejection of a facility command that the page is not granted.
std::string command_not_allowed(std::string_view plugin, std::string_view command);

// The shell's rejection of an address outside the opener's scope.
std::string url_not_allowed(std::string_view url);

using InvokeHandler = std::function<bool(Application&, Invocation)>;

// Carries one call of the page to where it belongs: a facility's command to
// its plugin, anything else to the command handler; a name that neither knows
// is rejected as not found. Every call is answered exactly once.
void dispatch_page_call(Application& app, const std::vector<Plugin>& plugins, const InvokeHandler& handler, Invocation call);

}  // namespace veyra
