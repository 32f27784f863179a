#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace veyra {

class ProcessLauncher;

// The address the per-user proxy settings name while the proxy is on: the
// core's mixed port on the local machine.
inline constexpr std::string_view SYSTEM_PROXY_HOST = "127.0.0.1";

// The current user's proxy settings, as the platform keeps them. Each
// platform reads back what it writes, puts back what a failed switch-on
// changed, and on switching off puts back what the user had before.
class ProxySettings {
 public:
  virtual ~ProxySettings() = default;
  // The on/off switch of the settings.
  virtual Result<void> write_enabled(bool enabled) = 0;
  // The server for http, https and socks traffic.
  virtual Result<void> write_server(std::string_view host, std::uint16_t port) = 0;
  // Tells running programs that the settings changed; nothing is reported.
  virtual void notify_changed() = 0;
};

// Switches the proxy on at `port` (any number, unchecked) or off (the port is
// not used). A failed write ends the switch at once, and running programs are
// told only after every write succeeded.
Result<void> set_system_proxy(ProxySettings& settings, bool enabled, std::uint16_t port);

// How long the settings tool may take: one run, and one switch (on or off)
// over all its runs. A desktop service that does not answer (dconf, the
// session bus) would otherwise hold the switch, and the exit behind it, for
// ever. Putting back what a failed switch changed has a whole-switch budget of
// its own.
struct ProxyToolLimits {
  std::chrono::milliseconds run = std::chrono::seconds(5);
  std::chrono::milliseconds whole_switch = std::chrono::seconds(10);
};

// The failure of a switch that ran out of its whole time limit while `tool` ran.
std::string proxy_switch_timed_out(std::string_view tool, std::chrono::milliseconds limit);

// Runs the platform's settings tool hidden with its output captured, for at
// most `limit`. A non-zero exit gives "系统代理设置失败：" followed by its
// standard output and then its standard error, untrimmed; a tool that cannot
// run, or outlives the limit, gives the launcher's text.
Result<void> run_proxy_tool(ProcessLauncher& launcher, const std::filesystem::path& tool, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit);

// A failure of the settings tool with the setting it concerns named after
// "系统代理设置失败：" (the tool's own words often name none); any other
// message unchanged.
std::string with_setting_named(std::string message, std::string_view setting);

// The same run, answering the standard output of a successful one.
Result<std::string> read_proxy_tool(ProcessLauncher& launcher, const std::filesystem::path& tool,
                                    const std::vector<std::string>& args, std::chrono::milliseconds limit);

}  // namespace veyra
