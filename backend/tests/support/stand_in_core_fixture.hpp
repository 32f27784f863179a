#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#ifndef _WIN32
#include "linux/linux_processes.hpp"
#endif

namespace veyra::testing {

// The core configuration text exactly as the page builds it.
inline std::string core_config_text(int mixed_port, int controller_port, const std::string& secret, const std::string& url,
                                    const std::string& id, const std::string& check_url) {
  return "mixed-port: " + std::to_string(mixed_port) +
         "\n"
         "allow-lan: false\n"
         "mode: rule\n"
         "log-level: info\n"
         "external-controller: 127.0.0.1:" +
         std::to_string(controller_port) +
         "\n"
         "secret: \"" +
         secret +
         "\"\n"
         "profile:\n"
         "  store-selected: true\n"
         "  store-fake-ip: false\n"
         "proxy-providers:\n"
         "  active:\n"
         "    type: http\n"
         "    url: \"" +
         url +
         "\"\n"
         "    interval: 3600\n"
         "    path: ./providers/" +
         id +
         ".yaml\n"
         "    health-check:\n"
         "      enable: true\n"
         "      interval: 300\n"
         "      timeout: 5000\n"
         "      url: " +
         check_url +
         "\n"
         "proxy-groups:\n"
         "  - name: VEYRA\n"
         "    type: select\n"
         "    use:\n"
         "      - active\n"
         "rules:\n"
         "  - MATCH,VEYRA\n";
}

// A client of a controller on 127.0.0.1 that sends the bearer secret.
inline httplib::Client controller_client(int port, const std::string& secret) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(10);
  if (!secret.empty()) client.set_bearer_token_auth(secret);
  return client;
}

// Waits until the controller answers /version; false after `limit`.
inline bool wait_for_controller(int port, const std::string& secret,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto client = controller_client(port, secret);
    const auto answer = client.Get("/version");
    if (answer && answer->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

#ifndef _WIN32
// The stand-in core (or another core program, the real one for a comparison)
// as a child process of the test, killed and waited for when the object goes.
// (A Linux program: the Windows tests meet only the real core.)
class StandInCore {
 public:
  StandInCore(const std::filesystem::path& home, const std::filesystem::path& config,
              const std::filesystem::path& program = VEYRA_STAND_IN_CORE) {
    auto started = launcher_.start_detached(program, {"-d", home.string(), "-f", config.string()});
    if (started) child_ = std::move(*started);
  }
  StandInCore(const StandInCore&) = delete;
  StandInCore& operator=(const StandInCore&) = delete;
  ~StandInCore() {
    if (!child_) return;
    (void)child_->terminate();
    (void)child_->wait();
  }
  ChildProcess* child() { return child_.get(); }

 private:
  platform::LinuxProcessLauncher launcher_;
  std::unique_ptr<ChildProcess> child_;
};
#endif

}  // namespace veyra::testing
