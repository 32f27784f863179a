/*
 * Runs real programs through LinuxProcessLauncher. run_captured passes arguments exactly as given,
 * with no shell in between, and feeds input from the null device. A descriptor opened without
 * close-on-exec does not reach the child. It returns both output streams, decoded lossily as
 * UTF-8, plus the exit code. start_detached returns a handle with has_ended, terminate and wait,
 * and wait keeps returning the same code after the child has ended. Programs named without a
 * folder are looked up on PATH, and a failed start reports the system's error text.
 */
#include "linux/linux_processes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace veyra {
namespace {

using platform::LinuxProcessLauncher;

// With "-c script sh", the word "sh" becomes $0 and the given arguments become $1 onward, so the
// script reads them through "$@".
Result<CapturedRun> sh(const std::string& script, std::vector<std::string> args = {}) {
  LinuxProcessLauncher launcher;
  args.insert(args.begin(), {"-c", script, "sh"});
  return launcher.run_captured("/bin/sh", args);
}

TEST(LinuxProcesses, ArgumentsReachTheProgramUnchangedAndUnsplit) {
  const std::vector<std::string> args = {"two words", "'quoted'", "$(touch /nonexistent)", "a;b|c", "", "\\n", "系统"};
  // Brackets mark each argument's bounds, so an empty argument shows as [] and a split or expanded
  // one would show as extra or changed pieces.
  const auto run = sh(R"(for a in "$@"; do printf '[%s]' "$a"; done)", args);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "[two words]['quoted'][$(touch /nonexistent)][a;b|c][][\\n][系统]");
  EXPECT_EQ(run->standard_error, "");
  EXPECT_EQ(run->exit_code, 0);
}

// If one stream were read to its end before the other, the child would stay blocked writing the
// other, so both must be drained together.
TEST(LinuxProcesses, CapturesBothStreamsWholeAndTheExitCode) {
  // Far more than a pipe holds, on both streams at once.
  const auto run = sh("head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; exit 3");
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, std::string(300000, 'o'));
  EXPECT_EQ(run->standard_error, std::string(200000, 'e'));
  EXPECT_EQ(run->exit_code, 3);
}

TEST(LinuxProcesses, CapturedOutputIsDecodedLossily) {
  // \377 is a single invalid byte. The truncated two-byte start on the error stream becomes one
  // replacement.
  const auto run = sh(R"(printf 'ok\377\n'; printf '\344\275' >&2)");
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "ok\xEF\xBF\xBD\n");
  EXPECT_EQ(run->standard_error, "\xEF\xBF\xBD");
}

TEST(LinuxProcesses, InputIsTheNullDeviceAndOtherDescriptorsStayClosed) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  // $1 carries the leaked descriptor's number, and /proc/$$ lists the shell's own open
  // descriptors.
  const auto run = sh(R"(readlink /proc/$$/fd/0; if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi)",
                      {std::to_string(leaked)});
  ::close(leaked);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "/dev/null\nclosed\n");
}

TEST(LinuxProcesses, AMissingProgramGivesTheSystemText) {
  LinuxProcessLauncher launcher;
  const auto run = launcher.run_captured("/nonexistent/mihomo", {"-v"});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), "No such file or directory");
  const auto started = launcher.start_detached("/nonexistent/mihomo", {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory");
  const auto by_name = launcher.run_captured("veyra-no-such-tool", {});
  ASSERT_FALSE(by_name.has_value());
}

TEST(LinuxProcesses, ProgramsWithoutAFolderAreFoundOnThePath) {
  LinuxProcessLauncher launcher;
  const auto run = launcher.run_captured("printf", {"%s", "found"});
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "found");
}

TEST(LinuxProcesses, ADetachedChildHasNullStreamsAndCanBeWaitedFor) {
  LinuxProcessLauncher launcher;
  const auto child = launcher.start_detached(
      "/bin/sh", {"-c", R"sh(for n in 0 1 2; do [ "$(readlink /proc/$$/fd/$n)" = /dev/null ] || exit 9; done; exit 4)sh"});
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto code = (*child)->wait();
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 4);
  EXPECT_EQ((*child)->has_ended().value_or(false), true);
  // Ending an ended process is no failure, and the code stays.
  EXPECT_TRUE((*child)->terminate().has_value());
  EXPECT_EQ((*child)->wait().value_or(-1), 4);
}

TEST(LinuxProcesses, PollTerminateWait) {
  LinuxProcessLauncher launcher;
  auto child = launcher.start_detached("sleep", {"30"});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ((*child)->has_ended().value_or(true), false);
  ASSERT_TRUE((*child)->terminate().has_value());
  // A killed child reports 128 plus the signal number, so terminate ended it with signal 9.
  EXPECT_EQ((*child)->wait().value_or(-1), 128 + 9);
  EXPECT_EQ((*child)->has_ended().value_or(false), true);
}

TEST(LinuxProcesses, PollNoticesAChildThatEndedOnItsOwn) {
  LinuxProcessLauncher launcher;
  auto child = launcher.start_detached("true", {});
  ASSERT_TRUE(child.has_value()) << child.error();
  bool ended = false;
  // Polls for up to 500 rounds of 10 ms, about five seconds, before giving up.
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = (*child)->has_ended().value_or(false);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ((*child)->wait().value_or(-1), 0);
}

}  // namespace
}  // namespace veyra
