#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.hpp"

namespace veyra::window_testing {
namespace {

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a package does: the build installed into a fresh tree, with a core in
// the folder the install takes cores from. The program in that tree must run
// the core installed beside it, found from where the program itself lies,
// not the one of the build machine's source tree.
TEST(InstalledProgram, RunsTheCoreFromItsResourceFolder) {
  Desktop desktop;
  const auto root = desktop.home().parent_path();
  const auto cores = root / "cores";
  const auto prefix = root / "installed";
  std::filesystem::create_directories(cores);
  // The stand-in writes down every argument it is given: the page asks the
  // core for its version (`-v`) as soon as it has loaded.
  std::filesystem::copy_file(VEYRA_RECORD_URL_PROGRAM, cores / "mihomo");

  Process install({VEYRA_CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-DVEYRA_CORE_RESOURCES=" + cores.string(),
                   "-P", VEYRA_BUILD_DIR "/cmake_install.cmake"},
                  desktop.env(), desktop.log_path("install"));
  ASSERT_EQ(install.wait_for(120s), 0) << "the install failed";
  const auto installed_core = prefix / "lib" / "veyra" / "mihomo";
  ASSERT_TRUE(std::filesystem::is_regular_file(installed_core)) << "the core was not installed";
  EXPECT_NE(std::filesystem::status(installed_core).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);

  const auto record = root / "core-runs";
  Process app = desktop.start({(prefix / "bin" / "veyra").string()}, {{"VEYRA_TEST_OPENED_URLS", record.string()}});
  ASSERT_TRUE(desktop.wait_for_window("Veyra").has_value());
  EXPECT_TRUE(wait_until([&] { return file_text(record) == "-v\n"; }, 45s))
      << "the installed core was not run; it recorded: " << file_text(record);
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace veyra::window_testing
