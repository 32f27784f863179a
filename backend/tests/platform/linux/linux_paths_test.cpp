/*
 * Tests LinuxPaths. app_data_dir puts com.veyra.desktop under XDG_DATA_HOME when that variable is
 * absolute, and otherwise under HOME's .local/share. It reads the environment again on every call
 * and falls back to the user database when HOME is not absolute. resource_dir and
 * resource_dir_of_program find resources beside the program or in its install tree's lib/veyra.
 * ScopedEnv swaps a variable for one scope and restores the old value, or its absence.
 */
#include "linux/linux_paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace veyra::platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // A variable that was not set leaves old_ empty, so the destructor unsets it rather than
    // setting it to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // A null value unsets the variable, which is how the cases model an absent XDG_DATA_HOME.
  void set(const char* value) {
    if (value) setenv(name_, value, 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LinuxPaths, AppDataFollowsTheXdgRules) {
  // A trailing slash must give the same result, while an unset, empty or relative XDG_DATA_HOME
  // each fall back to HOME.
  struct Case {
    const char* data_home;
    const char* expected;
  } const cases[] = {
      {"/tmp/xdg", "/tmp/xdg/com.veyra.desktop"},
      {"/tmp/xdg/", "/tmp/xdg/com.veyra.desktop"},
      {nullptr, "/home/someone/.local/share/com.veyra.desktop"},
      {"", "/home/someone/.local/share/com.veyra.desktop"},
      {"relative/data", "/home/someone/.local/share/com.veyra.desktop"},
  };
  ScopedEnv home("HOME", "/home/someone");
  // One object serves every case, so each case also checks that nothing from the case before was
  // kept.
  LinuxPaths paths;
  for (const auto& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.data_home);
    const auto dir = paths.app_data_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    // lexically_normal lets /tmp/xdg and /tmp/xdg/ compare equal, however the two were joined.
    EXPECT_EQ(dir->lexically_normal(), std::filesystem::path(c.expected)) << (c.data_home ? c.data_home : "(unset)");
  }
}

TEST(LinuxPaths, AskedAnewAtEveryCall) {
  ScopedEnv data("XDG_DATA_HOME", "/tmp/first");
  LinuxPaths paths;
  EXPECT_EQ(*paths.app_data_dir(), "/tmp/first/com.veyra.desktop");
  data.set("/tmp/second");
  EXPECT_EQ(*paths.app_data_dir(), "/tmp/second/com.veyra.desktop");
}

TEST(LinuxPaths, WithoutUsableHomeTheUserDatabaseServes) {
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "not/absolute");
  const auto dir = LinuxPaths().app_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The home the user database gives is not known here, so only the shape of the result is
  // checked: absolute, ending in share/com.veyra.desktop.
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), "com.veyra.desktop");
  EXPECT_EQ(dir->parent_path().filename(), "share");
}

TEST(LinuxPaths, ResourcesLieBesideTheRunningProgram) {
  const auto dir = LinuxPaths().resource_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The test binary is veyra_tests, so finding it inside resource_dir shows the folder is the one
  // holding the running program.
  EXPECT_TRUE(std::filesystem::is_regular_file(*dir / "veyra_tests"));
}

}  // namespace
}  // namespace veyra::platform

namespace veyra::platform {
namespace {

TEST(LinuxPaths, AnInstalledProgramUsesTheResourceFolderOfItsTree) {
  // mkdtemp fills in the XXXXXX in place and creates the folder, so each run builds its trees in a
  // fresh root.
  char pattern[] = "/tmp/veyra-paths-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  struct Case {
    const char* program;
    const char* folder_made;  // nullptr: none
    const char* resources;
  };
  // Trace: usr/bin/veyra with usr/lib/veyra present gives that lib folder. staged/bin/veyra finds
  // only staged/lib/other, which is no lib/veyra, so staged/bin is used.
  const Case cases[] = {
      {"usr/bin/veyra", "usr/lib/veyra", "usr/lib/veyra"},
      {"opt/veyra/bin/veyra", "opt/veyra/lib/veyra", "opt/veyra/lib/veyra"},
      // A build folder, or a tree whose resource folder is gone: the program's own.
      {"build/veyra", nullptr, "build"},
      {"staged/bin/veyra", "staged/lib/other", "staged/bin"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories((root / c.program).parent_path());
    if (c.folder_made) std::filesystem::create_directories(root / c.folder_made);
    EXPECT_EQ(resource_dir_of_program(root / c.program), root / c.resources) << c.program;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace veyra::platform
