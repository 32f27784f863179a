// Replacing a file that another program holds open, as a virus scanner or an
// editor does.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "files.hpp"
#include "temp_folder.hpp"
#include "windows/windows_text.hpp"

namespace veyra {
namespace {

namespace fs = std::filesystem;

// Opens the file as a scanner does: reading, with others free to read and
// write it but not to delete or rename over it.
HANDLE hold_open(const fs::path& file) {
  return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

std::string content_of(const fs::path& file) { return read_whole_file(file, 1 << 20).value_or("<unreadable>"); }

// Only a disk file is read: a device such as NUL or a folder is refused at
// once, naming it, and a file above the limit before its content is read.
TEST(WindowsFiles, OnlyADiskFileWithinTheLimitIsRead) {
  testing::TempFolder folder;
  const fs::path file = folder / "state.json";
  ASSERT_TRUE(write_private_file(file, "0123456789"));
  EXPECT_EQ(read_whole_file(file, 10).value_or("<unreadable>"), "0123456789");
  EXPECT_EQ(read_whole_file(file, 9).error(), "file too large: " + file.string() + " holds more than 9 bytes");
  for (const fs::path& other : {fs::path("NUL"), fs::path(folder.path())}) {
    const auto read = read_whole_file(other, 1 << 20);
    ASSERT_FALSE(read.has_value()) << other;
    EXPECT_EQ(read.error(), "not a regular file: " + other.string());
  }
}

TEST(WindowsFiles, AFileHeldOpenForAMomentIsReplacedOnceItIsLetGo) {
  testing::TempFolder folder;
  const fs::path file = folder / "config.yaml";
  ASSERT_TRUE(write_private_file(file, "old"));
  const HANDLE held = hold_open(file);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread letting_go([held] {
    Sleep(300);
    CloseHandle(held);
  });
  const auto written = write_private_file(file, "new");
  letting_go.join();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(content_of(file), "new");
  EXPECT_FALSE(fs::exists(folder / "config.yaml.tmp"));
}

TEST(WindowsFiles, AFileHeldOpenThroughoutFailsNamingTheFileAndTheCause) {
  testing::TempFolder folder;
  const fs::path file = folder / "config.yaml";
  for (const bool durable : {false, true}) {
    ASSERT_TRUE(write_private_file(file, "old"));
    const HANDLE held = hold_open(file);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto written = durable ? replace_file_privately(file, "new") : write_private_file(file, "new");
    CloseHandle(held);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "文件被其他程序占用，无法替换：" + platform::from_wide(file.wstring()) + "（" +
                                   platform::system_message(ERROR_SHARING_VIOLATION) + "）");
    EXPECT_EQ(content_of(file), "old");
    EXPECT_FALSE(fs::exists(folder / "config.yaml.tmp"));
  }
}

}  // namespace
}  // namespace veyra
