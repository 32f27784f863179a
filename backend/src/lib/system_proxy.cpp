/*
 * Drives a proxy switch through the abstract ProxySettings and wraps runs of the platform's
 * external settings tool. set_system_proxy writes the switch, then the server when switching on,
 * and announces the change only after both. The tool helpers run a process through the launcher
 * under a time limit and turn a non-zero exit into a message with one shared prefix.
 * with_setting_named can insert the setting's name after that prefix.
 */
#include "system_proxy.hpp"

#include "process.hpp"

namespace veyra {

Result<void> set_system_proxy(ProxySettings& settings, bool enabled, std::uint16_t port) {
  // The switch is written before the server; if it fails, its error is returned unchanged and
  // notify_changed is never called.
  if (auto written = settings.write_enabled(enabled); !written) return written;
  // When this write fails, the settings put back every value the switch-on
  // changed, the switch included, as they were before it.
  if (enabled)
    if (auto written = settings.write_server(SYSTEM_PROXY_HOST, port); !written) return written;
  // Reached only when every write succeeded; switching off writes nothing but the switch.
  settings.notify_changed();
  return {};
}

std::string proxy_switch_timed_out(std::string_view tool, std::chrono::milliseconds limit) {
  return "系统代理设置失败：切换超过 " + time_limit_text(limit) + "，" + std::string(tool) + " 已被终止";
}

std::string with_setting_named(std::string message, std::string_view setting) {
  constexpr std::string_view PREFIX = "系统代理设置失败：";
  // Example: the prefix followed by "denied", with setting "mode", becomes the prefix followed by
  // "mode：denied"; launcher texts lacking the prefix pass through.
  if (message.starts_with(PREFIX)) message.insert(PREFIX.size(), std::string(setting) + "：");
  return message;
}

Result<std::string> read_proxy_tool(ProcessLauncher& launcher, const std::filesystem::path& tool,
                                    const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  auto run = launcher.run_captured(tool, args, limit);
  if (!run) return fail(run.error());
  // Only the exit code decides: a zero exit succeeds even when the tool wrote to standard error.
  if (run->exit_code != 0) return fail("系统代理设置失败：" + run->standard_output + run->standard_error);
  return std::move(run->standard_output);
}

Result<void> run_proxy_tool(ProcessLauncher& launcher, const std::filesystem::path& tool, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit) {
  // The captured output is dropped; only the failure is passed on, with its message unchanged.
  if (auto run = read_proxy_tool(launcher, tool, args, limit); !run) return fail(run.error());
  return {};
}

}  // namespace veyra
