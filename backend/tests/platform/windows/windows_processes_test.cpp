#include "windows/windows_processes.hpp"

#include "core_output.hpp"
#include "windows/windows_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "temp_folder.hpp"
#include "windows_test_support.hpp"

namespace veyra::platform {
namespace {

using testing::test_child;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string arg;
    std::wstring quoted;
  } cases[] = {
      {"plain", L"plain"},
      {"", L"\"\""},
      {"two words", L"\"two words\""},
      {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
       L"\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\""},
      {"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {"back\\slash", L"back\\slash"},
      {"ends with\\", L"\"ends with\\\\\""},
      {"a\\\"b", L"\"a\\\\\\\"b\""},
      {"tab\there", L"\"tab\there\""},
  };
  for (const auto& [arg, quoted] : cases) {
    EXPECT_EQ(windows_command_line("prog", {arg}), L"prog " + quoted) << arg;
  }
  EXPECT_EQ(windows_command_line("C:\\Program Files\\x.exe", {}), L"\"C:\\Program Files\\x.exe\"");
}

TEST(WindowsProcesses, EachArgumentArrivesWhole) {
  WindowsProcessLauncher launcher;
  const std::vector<std::string> args = {
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
      "say \"hi\"",
      "",
      "ends with\\",
      "a\\\\\"b\\",
      "中文 ü",
      "http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7890",
  };
  std::vector<std::string> call{"args"};
  call.insert(call.end(), args.begin(), args.end());
  const auto run = launcher.run_captured(test_child(), call, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error();
  std::string expected;
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(run->standard_output, expected);
  EXPECT_EQ(run->exit_code, 0);
}

TEST(WindowsProcesses, ChattyChildOnBothStreamsNeverBlocks) {
  WindowsProcessLauncher launcher;
  // Far more than a pipe holds, on both streams by turns.
  const auto run = launcher.run_captured(test_child(), {"streams", "1000000", "OUT", "ERR"}, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->standard_output.size(), 1000003u);
  EXPECT_EQ(run->standard_error.size(), 1000003u);
  EXPECT_TRUE(run->standard_output.ends_with("xOUT"));
  EXPECT_TRUE(run->standard_error.ends_with("xERR"));
}

TEST(WindowsProcesses, OutputIsDecodedLossilyWhereTheCodePageIsUtf8) {
  // Where the console's code page is UTF-8, or is one this system lacks,
  // bytes that are no UTF-8 become U+FFFD.
  for (const UINT code_page : {UINT{CP_UTF8}, UINT{12345}})
    EXPECT_EQ(decode_console_output("ok \xFF\xFE end", code_page), "ok \xEF\xBF\xBD\xEF\xBF\xBD end") << code_page;
  WindowsProcessLauncher launcher;
  const auto run = launcher.run_captured(test_child(), {"bytes"}, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->standard_output, decode_console_output("ok \xFF\xFE end", GetOEMCP()));
  EXPECT_TRUE(run->standard_output.starts_with("ok ") && run->standard_output.ends_with("end")) << run->standard_output;
}

TEST(WindowsProcesses, ExitCodesComeBack) {
  WindowsProcessLauncher launcher;
  for (const int code : {0, 1, 7, 255}) {
    const auto run = launcher.run_captured(test_child(), {"exit", std::to_string(code)}, std::chrono::seconds(30));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, code);
  }
}

// Whether the process with this id has ended, or ends within `milliseconds`;
// one that does not is ended here, so no test leaves it behind.
bool ends_within(DWORD pid, DWORD milliseconds) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  const DWORD waited = WaitForSingleObject(process, milliseconds);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process, 1);
  CloseHandle(process);
  return waited == WAIT_OBJECT_0;
}

// A run that outlives its limit is ended with its job, and fails naming the
// program and the limit.
TEST(WindowsProcesses, ARunPastItsLimitIsEndedAndNamesTheLimit) {
  testing::TempFolder folder;
  const auto pid_file = folder / "sleeper.pid";
  WindowsProcessLauncher launcher;
  const auto started = std::chrono::steady_clock::now();
  const auto run = launcher.run_captured(test_child(), {"sleep", pid_file.string()}, std::chrono::milliseconds(1500));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), test_child().filename().string() + " 运行超过 1500 毫秒，已被终止");
  EXPECT_LT(took, std::chrono::seconds(10));
  const auto pid = static_cast<DWORD>(std::strtoul(testing::read_file(pid_file).c_str(), nullptr, 10));
  ASSERT_NE(pid, 0u) << "the sleeper never wrote its process id";
  EXPECT_TRUE(ends_within(pid, 5'000)) << "the run was left running past its limit";
}

TEST(WindowsProcesses, AMissingProgramGivesTheSystemsText) {
  WindowsProcessLauncher launcher;
  const auto run = launcher.run_captured("Z:\\no\\such\\program.exe", {}, std::chrono::seconds(30));
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().ends_with("(os error 2)") || run.error().ends_with("(os error 3)")) << run.error();
  const auto started = launcher.start_detached("Z:\\no\\such\\program.exe", {});
  EXPECT_FALSE(started);
}

TEST(WindowsProcesses, BareNamesAreFoundLikeCommands) {
  WindowsProcessLauncher launcher;
  // `hostname` lives in the system folder and prints this machine's name.
  const auto run = launcher.run_captured("hostname", {}, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->standard_output.empty()) << run->standard_error;
}

// Console programs write into a pipe in the OEM code page; UTF-8 stays UTF-8.
// Run in the English locale (437) and, as its own test, in the Chinese one
// (936).
TEST(WindowsProcesses, CapturedOutputIsReadInTheConsolesCodePage) {
  if (testing::chinese_locale_asked()) {
    ASSERT_EQ(GetOEMCP(), 936u) << "zh_CN.UTF-8 is not a locale of this machine (locale-gen)";
  }
  struct Case {
    UINT code_page;
    std::string hex;
    std::string text;
  };
  const std::vector<Case> cases = {
      {936, "b2bbd6a7b3d6cafdbeddc0e0d0cd", "不支持数据类型"},
      {437, "82208a2081", "é è ü"},
      {0, "e4b8ade69687", "中文"},  // valid UTF-8 in every locale
      {0, "6f6b", "ok"},
  };
  WindowsProcessLauncher launcher;
  int checked = 0;
  for (const auto& each : cases) {
    if (each.code_page != 0 && each.code_page != GetOEMCP()) continue;
    const auto run = launcher.run_captured(test_child(), {"hex", each.hex}, std::chrono::seconds(30));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->standard_output, each.text) << each.hex;
    ++checked;
  }
  EXPECT_EQ(checked, 3) << "no case for the OEM code page " << GetOEMCP();
}

TEST(WindowsProcesses, DetachedChildIsPolledTerminatedAndWaitedFor) {
  WindowsProcessLauncher launcher;
  auto child = launcher.start_detached(test_child(), {"sleep"});
  ASSERT_TRUE(child) << child.error();
  auto running = (*child)->has_ended();
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);
  ASSERT_TRUE((*child)->terminate());
  const auto code = (*child)->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 1);
  auto ended = (*child)->has_ended();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
  // Terminating a process that has ended is no failure.
  EXPECT_TRUE((*child)->terminate());
}

TEST(WindowsProcesses, ADetachedChildsOutputIsReadToItsEndAndItsLastLineKept) {
  WindowsProcessLauncher launcher;
  auto output = std::make_shared<CoreOutput>();
  // Far more than a pipe holds, on both streams, then a last line on each.
  auto child = launcher.start_detached(test_child(), {"streams", "1000000", "OUT\n", "the last"}, DetachedOptions{output, 0});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ((*child)->wait().value_or(-1), 3);
  ASSERT_TRUE(output->wait_closed(std::chrono::seconds(20)));
  EXPECT_EQ(output->last_line(), "the last");
  EXPECT_EQ((*child)->end(), (ProcessEnd{3, ""}));
}

// The last line a run of the test child writes, started with `limit`.
std::string child_says(const std::vector<std::string>& args, std::uint64_t limit) {
  WindowsProcessLauncher launcher;
  auto output = std::make_shared<CoreOutput>();
  auto child = launcher.start_detached(test_child(), args, DetachedOptions{output, limit});
  if (!child) return child.error();
  (void)(*child)->wait();
  if (!output->wait_closed(std::chrono::seconds(20))) return "output never closed";
  return output->last_line();
}

TEST(WindowsProcesses, ADetachedChildMayCommitNoMoreThanItsLimit) {
  constexpr std::uint64_t limit = std::uint64_t{96} << 20;
  EXPECT_EQ(child_says({"commit", "16"}, limit), "committed");
  EXPECT_EQ(child_says({"commit", "256"}, 0), "committed");
  EXPECT_EQ(child_says({"job"}, 0), "none") << "the tools run without that limit";
  // Wine 8 neither keeps nor enforces a job's process memory limit.
  if (testing::running_under_wine()) return;
  EXPECT_EQ(child_says({"job"}, limit), "96");
  EXPECT_EQ(child_says({"commit", "256"}, limit), "refused 1455");
}

TEST(WindowsProcesses, AChildThatEndsByItselfIsSeenToHaveEnded) {
  WindowsProcessLauncher launcher;
  auto child = launcher.start_detached(test_child(), {"exit", "5"});
  ASSERT_TRUE(child) << child.error();
  const auto code = (*child)->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 5);
  const auto ended = (*child)->has_ended();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
}

TEST(WindowsProcesses, ACoreNeverOutlivesTheProgram) {
  testing::TempFolder folder;
  const auto pid_file = folder / "sleeper.pid";
  WindowsProcessLauncher launcher;
  // A program that starts a sleeping child the way the core is started, then
  // ends without stopping it.
  const auto parent =
      launcher.run_captured(testing::job_parent(), {test_child().string(), pid_file.string()}, std::chrono::seconds(30));
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_EQ(parent->exit_code, 0) << parent->standard_error;

  DWORD pid = 0;
  for (int i = 0; i < 200 && pid == 0; ++i) {
    pid = static_cast<DWORD>(std::strtoul(testing::read_file(pid_file).c_str(), nullptr, 10));
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(pid, 0u) << "the sleeper never wrote its process id";
  EXPECT_TRUE(ends_within(pid, 10'000)) << "the child outlived the program that started it";
}

}  // namespace
}  // namespace veyra::platform
