// The real core ending under the program: killed or shut down while on, or
// refusing its configuration at the switch-on. The desktop proxy must not
// point at a port where nothing listens for longer than it takes to notice.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "driven_program.hpp"
#include "harness.hpp"
#include "real_core.hpp"
#include "test_server.hpp"

namespace veyra::window_testing {
namespace {

namespace fs = std::filesystem;

class CoreEndWindowTest : public DrivenProgramTest {
 protected:
  void SetUp() override {
    server_.routes.Get("/nodes.yaml", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("proxies:\n  - name: node-0\n    type: direct\n", "text/yaml");
    });
    server_.start();
  }

  // The program and the real core beside it, on a state with one
  // subscription (whose provider file is named by `subscription_id`).
  WebDriver& start_program(const fs::path& core, const std::string& subscription_id = "sub-local") {
    write_seeded_state(app_data_, {.subscription_url = server_.url("/nodes.yaml"),
                                   .subscription_id = subscription_id,
                                   .mixed_port = core_ports_[0],
                                   .controller_port = core_ports_[1],
                                   .controller_secret = "core-end-window-test"});
    install_program(core);
    driver_.emplace(desktop_, VEYRA_EXIT_STATUS_RECORDER, driven_env());
    return *driver_;
  }

  // What the program and the page show once the core is gone: nothing at
  // the mixed port any more, the flag off, the core reaped.
  bool all_off(pid_t core, const std::string& message) {
    return proxy_mode() == "'none'" && saved_proxy_flag() == false &&
           read_proc_file("/proc/" + std::to_string(core) + "/stat").empty() &&
           text_of(*driver_, "[data-test=\"core-state\"]") == "未运行" &&
           text_of(*driver_, "[data-test=\"metric-proxy\"]") == "系统代理系统代理已关闭" &&
           text_of(*driver_, "[data-test=\"error\"]").starts_with(message);
  }
  bool switched_on() {
    return wait_until([&] { return text_of(*driver_, "[data-test=\"notice\"]").starts_with("系统代理已开启。"); }, 45s) &&
           proxy_mode() == "'manual'" && cores().size() == 1;
  }

  veyra::testing::TestServer server_;
  std::optional<WebDriver> driver_;
};

TEST_F(CoreEndWindowTest, ACoreKilledOrShutDownWhileOnSwitchesTheProxyOffWithinTwoSeconds) {
  VEYRA_REQUIRE_REAL_CORE(core);
  WebDriver& driver = start_program(core);
  struct Case {
    int signal;
    const char* message;
  };
  for (const auto& each : {Case{SIGKILL, "mihomo 内核已退出（被信号 SIGKILL 终止），系统代理已关闭。"},
                           Case{SIGTERM, "mihomo 内核已退出（退出状态 0），系统代理已关闭。内核最后输出：time="}}) {
    SCOPED_TRACE(each.message);
    driver.click("[data-test=\"main-button\"]");
    ASSERT_TRUE(switched_on()) << text_of(driver, "[data-test=\"error\"]");
    EXPECT_EQ(saved_proxy_flag(), true);
    const pid_t pid = cores().front();
    ASSERT_EQ(kill(pid, each.signal), 0);
    EXPECT_TRUE(wait_until([&] { return all_off(pid, each.message); }, 2s))
        << proxy_mode() << " flag " << saved_proxy_flag().value_or(true) << " error " << text_of(driver, "[data-test=\"error\"]")
        << " core " << read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    EXPECT_TRUE(wait_until([&] { return all_off(pid, each.message); }, 15s));
    EXPECT_EQ(text_of(driver, "[data-test=\"main-button\"]"), "开启");
  }
  // And the next switch-on works.
  driver.click("[data-test=\"main-button\"]");
  EXPECT_TRUE(switched_on()) << text_of(driver, "[data-test=\"error\"]");
}

TEST_F(CoreEndWindowTest, AConfigurationTheCoreRefusesEndsTheSwitchOnAtOnceWithTheCoresLastLine) {
  VEYRA_REQUIRE_REAL_CORE(core);
  // The provider's file would lie outside the core's folder: the core ends at once.
  WebDriver& driver = start_program(core, "../../outside");
  const auto clicked = std::chrono::steady_clock::now();
  driver.click("[data-test=\"main-button\"]");
  ASSERT_TRUE(wait_until(
      [&] {
        return !text_of(driver, "[data-test=\"error\"]").empty() && !text_of(driver, "[data-test=\"error\"]").starts_with("<none>");
      },
      15s));
  const auto took = std::chrono::steady_clock::now() - clicked;
  const std::string error = text_of(driver, "[data-test=\"error\"]");
  EXPECT_TRUE(error.starts_with("mihomo 内核启动后即退出（退出状态 1），系统代理已关闭。内核最后输出：time=")) << error;
  EXPECT_NE(error.find("path is not subpath of home directory"), std::string::npos) << error;
  EXPECT_LT(took, 4s) << "not the controller's 8 s wait";
  EXPECT_EQ(proxy_mode(), "'none'");
  EXPECT_EQ(saved_proxy_flag(), false);
  EXPECT_TRUE(cores().empty());
  EXPECT_EQ(text_of(driver, "[data-test=\"main-button\"]"), "开启");
}

}  // namespace
}  // namespace veyra::window_testing
