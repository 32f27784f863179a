// The page's core configuration for hostile values, checked by the real core.
// The cases and the text the page builds for each are the fixture
// `fixtures/core_config_cases.json`; the page's own test keeps it equal to
// what the page's builder writes today.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "linux/linux_processes.hpp"
#include "real_core.hpp"
#include "temp_folder.hpp"

namespace veyra {
namespace {

namespace fs = std::filesystem;

nlohmann::json core_config_cases() {
  std::ifstream in(VEYRA_CORE_CONFIG_CASES, std::ios::binary);
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The real core's own check of one configuration text: its exit code and output.
CapturedRun check_with_core(const fs::path& core, const std::string& config) {
  veyra::testing::TempFolder home;
  const fs::path file = home.path() / "config.yaml";
  std::ofstream(file, std::ios::binary) << config;
  platform::LinuxProcessLauncher launcher;
  const auto run = launcher.run_captured(core, {"-t", "-d", home.path().string(), "-f", file.string()}, std::chrono::seconds(30));
  EXPECT_TRUE(run.has_value()) << run.error();
  return run.value_or(CapturedRun{-1, "", ""});
}

TEST(CoreConfigText, TheRealCoreAcceptsEveryHostileValueAsWritten) {
  VEYRA_REQUIRE_REAL_CORE(core);
  const auto cases = core_config_cases();
  ASSERT_GE(cases.size(), 10u);
  for (const auto& entry : cases) {
    const std::string config = entry.at("config").get<std::string>();
    const CapturedRun run = check_with_core(core, config);
    EXPECT_EQ(run.exit_code, 0) << entry.at("name") << "\n" << run.standard_output << run.standard_error << config;
    EXPECT_NE(run.standard_output.find("test is successful"), std::string::npos) << entry.at("name");
  }
}

// The check itself catches what the quoting prevents: the same secret put
// between the quotes as it stands adds keys of its own, and the core refuses it.
TEST(CoreConfigText, TheRealCoreRefusesASecretWrittenUnescaped) {
  VEYRA_REQUIRE_REAL_CORE(core);
  for (const auto& entry : core_config_cases()) {
    if (entry.at("name") != "a secret that adds a controller on every address") continue;
    std::string config = entry.at("config").get<std::string>();
    const auto from = config.find("\nsecret: ");
    const auto to = config.find("\nprofile:");
    ASSERT_NE(from, std::string::npos) << config;
    ASSERT_NE(to, std::string::npos) << config;
    config.replace(from, to - from, "\nsecret: \"" + entry.at("secret").get<std::string>() + "\"");
    const CapturedRun run = check_with_core(core, config);
    EXPECT_NE(run.exit_code, 0) << run.standard_output;
    EXPECT_NE(run.standard_output.find("already defined"), std::string::npos) << run.standard_output;
    return;
  }
  FAIL() << "the fixture lacks the injected secret";
}

}  // namespace
}  // namespace veyra
