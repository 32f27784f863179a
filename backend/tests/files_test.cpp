/*
 * Tests write_private_file. A new file ends with mode 0600 even under an empty umask, an existing
 * 0644 file is truncated and narrowed to 0600, and a directory at the path is reported with the
 * system's own error text.
 */
#include "files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace veyra {
namespace {

using testing::TempFolder;

mode_t mode_of(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  // Masking with 07777 drops the file-type bits from st_mode, so the result compares directly
  // against plain modes like 0600.
  return status.st_mode & 07777;
}

// Restores the process's umask when the test ends.
struct ScopedUmask {
  mode_t previous;
  // umask returns the mask it replaces. The destructor puts that mask back so later tests see the
  // usual process mask.
  explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous); }
};

TEST(WritePrivateFile, ANewFileIsTheUsersAloneWhateverTheUmask) {
  TempFolder folder;
  // With umask 0 nothing is masked away, so a 0600 result can only come from the function itself.
  const ScopedUmask open_umask(0);
  const auto file = folder / "config.yaml";
  ASSERT_TRUE(write_private_file(file, "secret: \"x\"\n").has_value());
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(testing::read_file(file), "secret: \"x\"\n");
}

TEST(WritePrivateFile, AnExistingFileIsTruncatedAndMadePrivate) {
  TempFolder folder;
  const auto file = folder / "config.yaml";
  // Longer earlier content proves the file is truncated, not merely overwritten from the start.
  testing::write_file(file, "a much longer earlier content\n");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(write_private_file(file, "").has_value());
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(testing::read_file(file), "");
}

TEST(WritePrivateFile, AFolderInTheWayIsTheSystemsError) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "config.yaml");
  const auto written = write_private_file(folder / "config.yaml", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("Is a directory"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace veyra
