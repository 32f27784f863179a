// Reading and replacing a file that another program holds open, as a virus
// scanner, a search indexer or an editor does.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "files.hpp"
#include "temp_folder.hpp"
#include "windows/windows_processes.hpp"
#include "windows/windows_text.hpp"
#include "windows_test_support.hpp"

namespace veyra {
namespace {

namespace fs = std::filesystem;

// Another program that holds the file open for reading, as a virus scanner,
// a search indexer or a backup tool does, sharing it as `sharing` says
// (programs/test_child.cpp), until `hold` has passed or the holder is
// destroyed.
class Holder {
 public:
  Holder(const fs::path& file, const std::string& sharing, std::chrono::milliseconds hold) {
    // A mark of its own for each holder: one that was seen is never looked
    // at again, and the holder may still be closing it.
    static int holders = 0;
    const fs::path mark = fs::path(file).concat(".held-" + std::to_string(++holders));
    auto started = launcher_.start_detached(
        testing::test_child(),
        {"hold", platform::from_wide(file.wstring()), sharing, platform::from_wide(mark.wstring()), std::to_string(hold.count())});
    if (!started) throw std::runtime_error("cannot start the holder: " + started.error());
    child_ = std::move(*started);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(mark)) {
      if (child_->has_ended().value_or(true) || std::chrono::steady_clock::now() > give_up)
        throw std::runtime_error("the holder did not take " + file.string() + " with sharing " + sharing);
      Sleep(10);
    }
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    (void)child_->terminate();
    (void)child_->wait();
  }

 private:
  platform::WindowsProcessLauncher launcher_;
  std::unique_ptr<ChildProcess> child_;
};

// Every way a holder may share the file: each keeps a replace out, and the
// one that shares nothing keeps readers out too.
const std::string SHARINGS[] = {"none", "read-write", "read-write-delete"};

std::string held_message(const char* what, const fs::path& file) {
  return std::string("文件被其他程序占用，无法") + what + "：" + platform::from_wide(file.wstring()) + "（" +
         platform::system_message(ERROR_SHARING_VIOLATION) + "）";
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

TEST(WindowsFiles, AFileHeldOpenForAMomentIsReadAndReplacedOnceItIsLetGo) {
  testing::TempFolder folder;
  const fs::path file = folder / "state.json";
  for (const auto& sharing : SHARINGS) {
    ASSERT_TRUE(write_private_file(file, "old"));
    {
      Holder holder(file, sharing, std::chrono::milliseconds(300));
      const auto read = read_whole_file(file, 1 << 20);
      ASSERT_TRUE(read) << sharing << ": " << read.error();
      EXPECT_EQ(*read, "old") << sharing;
    }
    {
      Holder holder(file, sharing, std::chrono::milliseconds(300));
      const auto written = replace_file_privately(file, "new");
      ASSERT_TRUE(written) << sharing << ": " << written.error();
    }
    EXPECT_EQ(content_of(file), "new") << sharing;
    EXPECT_FALSE(fs::exists(folder / "state.json.tmp")) << sharing;
  }
}

TEST(WindowsFiles, AFileHeldOpenThroughoutFailsNamingTheFileAndTheCause) {
  testing::TempFolder folder;
  const fs::path file = folder / "state.json";
  const struct {
    std::string sharing;
    bool durable;
  } cases[] = {{"none", false}, {"read-write", true}, {"read-write-delete", true}};
  for (const auto& [sharing, durable] : cases) {
    ASSERT_TRUE(write_private_file(file, "old"));
    Holder holder(file, sharing, std::chrono::minutes(1));
    const auto written = durable ? replace_file_privately(file, "new") : write_private_file(file, "new");
    ASSERT_FALSE(written) << sharing;
    EXPECT_EQ(written.error(), held_message("替换", file)) << sharing;
    EXPECT_FALSE(fs::exists(folder / "state.json.tmp")) << sharing;
    const auto read = read_whole_file(file, 1 << 20);
    if (sharing == "none") {
      ASSERT_FALSE(read) << sharing;
      EXPECT_EQ(read.error(), held_message("读取", file));
    } else {
      EXPECT_EQ(read.value_or("<unreadable>"), "old") << sharing;
    }
  }
}

// What cannot be replaced for another reason than a holder (a folder in the
// file's place) is not waited for: the system's own word comes at once.
TEST(WindowsFiles, WhatNoOneHoldsIsNotWaitedFor) {
  testing::TempFolder folder;
  const fs::path file = folder / "state.json";
  fs::create_directories(file / "inside");
  const auto written = replace_file_privately(file, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), platform::system_message(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(fs::exists(folder / "state.json.tmp"));
}

}  // namespace
}  // namespace veyra
