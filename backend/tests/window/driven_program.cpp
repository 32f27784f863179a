#include "driven_program.hpp"

#include <signal.h>

#include <fstream>

#include "child_process.hpp"
#include "system_tray.hpp"

namespace veyra::window_testing {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DrivenProgramTest::install_program(const fs::path& core) {
  fs::create_directories(program_dir_);
  fs::copy_file(VEYRA_AUTOMATION_PROGRAM, program());
  fs::copy_file(core, program_dir_ / "mihomo");
}

void DrivenProgramTest::TearDown() {
  // A failed test must not leave a core behind.
  for (const pid_t pid : cores()) kill(pid, SIGKILL);
}

std::string DrivenProgramTest::proxy_mode() const {
  const auto run = run_program({"gsettings", "get", "org.gnome.system.proxy", "mode"}, env_);
  return run.status == 0 ? lines_of(run.out).at(0) : "gsettings failed";
}

std::optional<bool> DrivenProgramTest::saved_proxy_flag() const {
  const auto state = Json::parse(read_text(app_data_ / "state.json"), nullptr, false);
  if (!state.is_object() || !state.contains("settings")) return std::nullopt;
  const auto& flag = state["settings"]["systemProxyEnabled"];
  if (!flag.is_boolean()) return std::nullopt;
  return flag.get<bool>();
}

std::pair<int, int> DrivenProgramTest::switch_proxy_on(WebDriver& driver, int preferred_mixed, int preferred_controller) {
  const auto ports = driver.invoke("find_available_ports",
                                   {{"preferredMixedPort", preferred_mixed}, {"preferredControllerPort", preferred_controller}});
  EXPECT_TRUE(ports.at("ok").get<bool>()) << ports.dump();
  const int mixed = ports["value"]["mixedPort"].get<int>();
  const int controller = ports["value"]["controllerPort"].get<int>();
  // The two searches are independent: with the mixed port taken, both could
  // land on one port, which no core can bind twice.
  EXPECT_NE(mixed, controller) << "the search gave one port for both";
  const std::string config = "mixed-port: " + std::to_string(mixed) +
                             "\nexternal-controller: 127.0.0.1:" + std::to_string(controller) + "\nsecret: \"tray-test\"\n";
  const auto started = driver.invoke(
      "start_proxy", {{"config", config}, {"mixedPort", mixed}, {"controllerPort", controller}, {"secret", "tray-test"}});
  EXPECT_TRUE(started.at("ok").get<bool>()) << started.dump();
  // start_proxy answers once the core's process is made, before the core has
  // read its configuration or bound a port; what shows it runs is its
  // controller answering, which the page's switch waits for too. A core that
  // ended at once is named here, with why it may have.
  const auto answered = wait_until(
      [&] {
        const auto version = driver.invoke(
            "mihomo_request",
            {{"method", "GET"}, {"path", "/version"}, {"body", nullptr}, {"controllerPort", controller}, {"secret", "tray-test"}});
        return version.value("ok", false);
      },
      20s);
  EXPECT_TRUE(answered) << "the core's controller on port " << controller << " never answered; core_status "
                        << driver.invoke("core_status").dump() << ", cores running " << cores().size() << ", ports " << mixed
                        << " and " << controller;
  EXPECT_EQ(cores().size(), 1u);
  EXPECT_EQ(proxy_mode(), "'manual'");
  EXPECT_EQ(saved_proxy_flag(), true);
  return {mixed, controller};
}

Env DrivenProgramTest::driven_env() const {
  return {{"GSETTINGS_BACKEND", "keyfile"},
          {"VEYRA_RECORDED_PROGRAM", program().string()},
          {"VEYRA_EXIT_STATUS_FILE", exit_status_file().string()},
          {"STAND_IN_CORE_OUTLIVE_PARENT", "1"}};
}

pid_t DrivenProgramTest::program_pid() const {
  const auto found = processes_with_argument(program().string());
  return found.size() == 1 ? found[0] : -1;
}

std::optional<std::string> DrivenProgramTest::recorded_exit(std::chrono::milliseconds timeout) const {
  std::string text;
  if (!wait_until([&] { return !(text = read_text(exit_status_file())).empty(); }, timeout)) return std::nullopt;
  return text.substr(0, text.find('\n'));
}

}  // namespace veyra::window_testing
