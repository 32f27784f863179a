/*
 * Tests LinuxProcessLauncher's two ways to run a program. run_captured runs to the end or to a
 * time limit and returns both streams, decoded lossily to UTF-8, with the exit code. Past the
 * limit it ends everything the run started and names the program and the limit. start_detached
 * returns a ChildProcess, observed and stopped through has_ended, terminate, wait and end. That
 * child runs in its own session with null streams, may feed a CoreOutput and cap its data size,
 * and dies with the program even when that program is killed.
 */
#include "linux/linux_processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core_output.hpp"
#include "temp_folder.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace veyra {
namespace {

using platform::LinuxProcessLauncher;

// Scripts run as sh -c script sh args, so "sh" becomes $0 and the given arguments become $1
// onward, reaching the script as "$@".
Result<CapturedRun> sh(const std::string& script, std::vector<std::string> args = {}) {
  LinuxProcessLauncher launcher;
  args.insert(args.begin(), {"-c", script, "sh"});
  return launcher.run_captured("/bin/sh", args, std::chrono::seconds(30));
}

TEST(LinuxProcesses, ArgumentsReachTheProgramUnchangedAndUnsplit) {
  // Each argument holds something a shell would split, quote, expand or run. Printing each in
  // brackets shows that every one arrives as a single unchanged word, the empty one as [].
  const std::vector<std::string> args = {"two words", "'quoted'", "$(touch /nonexistent)", "a;b|c", "", "\\n", "系统"};
  const auto run = sh(R"(for a in "$@"; do printf '[%s]' "$a"; done)", args);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "[two words]['quoted'][$(touch /nonexistent)][a;b|c][][\\n][系统]");
  EXPECT_EQ(run->standard_error, "");
  EXPECT_EQ(run->exit_code, 0);
}

TEST(LinuxProcesses, CapturesBothStreamsWholeAndTheExitCode) {
  // Far more than a pipe holds, on both streams at once.
  const auto run = sh("head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; exit 3");
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, std::string(300000, 'o'));
  EXPECT_EQ(run->standard_error, std::string(200000, 'e'));
  EXPECT_EQ(run->exit_code, 3);
}

TEST(LinuxProcesses, CapturedOutputIsDecodedLossily) {
  // \377 is a byte never valid in UTF-8, and \344\275 is a three-byte sequence cut short after
  // two. Each becomes one U+FFFD, written EF BF BD.
  const auto run = sh(R"(printf 'ok\377\n'; printf '\344\275' >&2)");
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "ok\xEF\xBF\xBD\n");
  EXPECT_EQ(run->standard_error, "\xEF\xBF\xBD");
}

TEST(LinuxProcesses, InputIsTheNullDeviceAndOtherDescriptorsStayClosed) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are already open, so the new one is 3 or more, a number the child would not
  // have unless it were inherited.
  ASSERT_GE(leaked, 3);
  // The script reads its own /proc descriptor table: fd 0 must resolve to /dev/null, and the
  // leaked number, passed as $1, must not be open in the child.
  const auto run =
      sh(R"(readlink /proc/$$/fd/0; if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi)", {std::to_string(leaked)});
  ::close(leaked);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "/dev/null\nclosed\n");
}

TEST(LinuxProcesses, AMissingProgramGivesTheSystemText) {
  LinuxProcessLauncher launcher;
  const auto run = launcher.run_captured("/nonexistent/mihomo", {"-v"}, std::chrono::seconds(30));
  ASSERT_FALSE(run.has_value());
  // Both calls give the system's text for the failed start alone, without the program's path.
  EXPECT_EQ(run.error(), "No such file or directory");
  const auto started = launcher.start_detached("/nonexistent/mihomo", {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory");
  // A bare name is looked up on PATH; only the failure is checked, not its text.
  const auto by_name = launcher.run_captured("veyra-no-such-tool", {}, std::chrono::seconds(30));
  ASSERT_FALSE(by_name.has_value());
}

TEST(LinuxProcesses, ProgramsWithoutAFolderAreFoundOnThePath) {
  LinuxProcessLauncher launcher;
  const auto run = launcher.run_captured("printf", {"%s", "found"}, std::chrono::seconds(30));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "found");
}

// Whether `pid` still runs: a zombie that nobody has reaped yet counts as ended.
bool pid_alive(pid_t pid) {
  // The state letter follows the last ") ", because the command name in parentheses may itself
  // hold spaces or parentheses. A stat file that cannot be read means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto state = text.rfind(") ");
  return state == std::string::npos || text.substr(state + 2, 1) != "Z";
}

// A run past its limit is ended with whatever it started, however it holds
// on: still writing, with its streams handed to a child of its own, or with
// them closed and the process itself still running.
TEST(LinuxProcesses, ARunPastItsLimitIsEndedWithWhatItStartedAndNamesTheLimit) {
  // Each script writes its own pid and then its background child's pid to $1. The first keeps
  // writing, the second keeps its streams open in sleep, and the third closes its streams and
  // waits.
  const char* scripts[] = {
      "echo $$ > \"$1\"; sleep 1 & echo $! >> \"$1\"; while :; do echo still; sleep 0.05; done",
      "echo $$ > \"$1\"; sleep 30 & echo $! >> \"$1\"; wait",
      "echo $$ > \"$1\"; exec >/dev/null 2>&1; sleep 30 & echo $! >> \"$1\"; wait",
  };
  for (const char* script : scripts) {
    testing::TempFolder folder;
    const auto pids = folder.path() / "pids";
    LinuxProcessLauncher launcher;
    const auto started = std::chrono::steady_clock::now();
    // A 300 ms limit, set against scripts that would otherwise run for 30 seconds or never stop.
    const auto run = launcher.run_captured("/bin/sh", {"-c", script, "sh", pids.string()}, std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(run.has_value()) << script;
    // The message uses only the program's file name, and it gives the limit in milliseconds.
    EXPECT_EQ(run.error(), "sh 运行超过 300 毫秒，已被终止");
    EXPECT_LT(took, std::chrono::seconds(2)) << script;
    std::ifstream listed(pids);
    std::vector<pid_t> ids;
    for (pid_t pid = 0; listed >> pid;) ids.push_back(pid);
    ASSERT_EQ(ids.size(), 2u) << script;
    // The child of the shell is not ours to reap: its parent's end hands it to init.
    for (int i = 0; i < 200 && pid_alive(ids[1]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(pid_alive(ids[0])) << script;
    EXPECT_FALSE(pid_alive(ids[1])) << "what the run started outlived it: " << script;
  }
  // Five whole seconds are written in seconds, where the 300 ms limit above was written in
  // milliseconds.
  EXPECT_EQ(time_limit_text(std::chrono::seconds(5)), "5 秒");
  // Only the file name gsettings appears; the folders of /usr/bin/gsettings are dropped.
  EXPECT_EQ(run_timed_out("/usr/bin/gsettings", std::chrono::seconds(5)), "gsettings 运行超过 5 秒，已被终止");
}

TEST(LinuxProcesses, ARunWithinItsLimitIsWhole) {
  LinuxProcessLauncher launcher;
  const auto run = launcher.run_captured("/bin/sh", {"-c", "sleep 0.2; printf done; exit 3"}, std::chrono::seconds(5));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "done");
  EXPECT_EQ(run->exit_code, 3);
}

TEST(LinuxProcesses, ADetachedChildHasNullStreamsAndCanBeWaitedFor) {
  LinuxProcessLauncher launcher;
  const auto child = launcher.start_detached(
      "/bin/sh", {"-c", R"sh(for n in 0 1 2; do [ "$(readlink /proc/$$/fd/$n)" = /dev/null ] || exit 9; done; exit 4)sh"});
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto code = (*child)->wait();
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 4);
  // After wait has reaped the child, has_ended still answers true rather than failing.
  EXPECT_EQ((*child)->has_ended().value_or(false), true);
  // Ending an ended process is no failure, and the code stays.
  EXPECT_TRUE((*child)->terminate().has_value());
  EXPECT_EQ((*child)->wait().value_or(-1), 4);
}

TEST(LinuxProcesses, ADetachedChildsOutputIsReadToItsEndAndOnlyItsLastLineKept) {
  LinuxProcessLauncher launcher;
  auto output = std::make_shared<CoreOutput>();
  // Far more than a pipe holds, on both streams, with the input still the
  // null device; the last line is on standard error, without its line feed.
  auto child = launcher.start_detached("/bin/sh", {"-c", R"sh([ "$(readlink /proc/$$/fd/0)" = /dev/null ] || exit 9
         head -c 4000000 /dev/zero | tr '\0' o; echo; echo second; printf 'the last' >&2; exit 3)sh"},
                                       DetachedOptions{output, 0});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ((*child)->wait().value_or(-1), 3);
  // last_line is final only once the output has closed. Four million bytes before the last lines
  // show the output is drained to its end rather than left to block the child.
  ASSERT_TRUE(output->wait_closed(std::chrono::seconds(10)));
  EXPECT_EQ(output->last_line(), "the last");
  // A normal exit gives end() the code 3 and an empty signal name.
  EXPECT_EQ((*child)->end(), (ProcessEnd{3, ""}));
}

TEST(LinuxProcesses, ADetachedChildMayTakeNoMoreDataThanItsLimit) {
  LinuxProcessLauncher launcher;
  auto output = std::make_shared<CoreOutput>();
  // Both the soft and the hard limit, in KiB, so the child cannot raise it.
  auto child = launcher.start_detached("/bin/sh", {"-c", "echo $(ulimit -S -d) $(ulimit -H -d)"},
                                       DetachedOptions{output, std::uint64_t{96} << 20});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ((*child)->wait().value_or(-1), 0);
  ASSERT_TRUE(output->wait_closed(std::chrono::seconds(10)));
  // 96 MiB is 96 × 1024 = 98304 KiB, the unit ulimit -d prints, and the same value must appear for
  // both the soft and the hard limit.
  EXPECT_EQ(output->last_line(), "98304 98304");

  // Without a limit the program's own stays.
  auto unlimited = std::make_shared<CoreOutput>();
  child = launcher.start_detached("/bin/sh", {"-c", "ulimit -S -d"}, DetachedOptions{unlimited, 0});
  ASSERT_TRUE(child.has_value()) << child.error();
  (void)(*child)->wait();
  ASSERT_TRUE(unlimited->wait_closed(std::chrono::seconds(10)));
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_DATA, &own), 0);
  // With a limit of 0, the child keeps this process's RLIMIT_DATA soft value, which ulimit prints
  // in KiB, or as unlimited.
  EXPECT_EQ(unlimited->last_line(), own.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_cur / 1024));
}

TEST(LinuxProcesses, PollTerminateWait) {
  LinuxProcessLauncher launcher;
  auto child = launcher.start_detached("sleep", {"30"});
  ASSERT_TRUE(child.has_value()) << child.error();
  // sleep 30 is still running at the first poll, so has_ended is false and end() is empty.
  EXPECT_EQ((*child)->has_ended().value_or(true), false);
  EXPECT_EQ((*child)->end(), std::nullopt);
  ASSERT_TRUE((*child)->terminate().has_value());
  // terminate ends the child by SIGKILL, signal 9, and wait reports an end by signal as 128 plus
  // its number, like a shell: 137.
  EXPECT_EQ((*child)->wait().value_or(-1), 128 + 9);
  EXPECT_EQ((*child)->has_ended().value_or(false), true);
  // end() also names the signal, where a normal exit left the name empty.
  EXPECT_EQ((*child)->end(), (ProcessEnd{128 + 9, "SIGKILL"}));
}

TEST(LinuxProcesses, PollNoticesAChildThatEndedOnItsOwn) {
  LinuxProcessLauncher launcher;
  auto child = launcher.start_detached("true", {});
  ASSERT_TRUE(child.has_value()) << child.error();
  bool ended = false;
  // Up to 500 polls, 10 ms apart, give true about five seconds to exit.
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = (*child)->has_ended().value_or(false);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ((*child)->wait().value_or(-1), 0);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until `path` holds a whole line.
std::string wait_for_line(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    const auto text = read_text(path);
    // Only text ending in a line feed counts, so a file caught halfway through the echo is not
    // taken. After about five seconds, an empty string means no line came.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// Gone, or a zombie that nobody has reaped yet.
bool process_gone(pid_t pid) {
  // Text that cannot be read is empty and counts as gone. Otherwise, the letter two characters
  // after the last ')' decides, and Z means an unreaped zombie.
  const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Ctrl+C in the terminal and a hang-up go to the terminal's process group
// and session: the core is in neither.
TEST(LinuxProcesses, ADetachedChildRunsInASessionOfItsOwn) {
  testing::TempFolder folder;
  const auto ids = folder / "ids";
  LinuxProcessLauncher launcher;
  // In sh -c, the word after the script is $0, so the ids path is $0 here. Fields 1, 5 and 6 of
  // the stat line are the pid, the process group and the session.
  auto child = launcher.start_detached("/bin/sh", {"-c", "set -- $(cat /proc/$$/stat); echo $1 $5 $6 > \"$0\"", ids.string()});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_EQ((*child)->wait().value_or(-1), 0);
  std::istringstream in(read_text(ids));
  pid_t pid = 0, group = 0, session = 0;
  in >> pid >> group >> session;
  EXPECT_NE(pid, 0);
  // A group and session equal to the pid make the child the leader of both, and its session
  // differs from the test's own.
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, ::getsid(0));
}

// Linux sends the parent-death signal when the thread that started the child
// ends, so a child started from a passing thread must not die with it.
TEST(LinuxProcesses, ADetachedChildOutlivesTheThreadThatAskedForIt) {
  LinuxProcessLauncher launcher;
  // Starts as a failed Result, so a start that never ran in the thread would show up as this
  // error.
  Result<std::unique_ptr<ChildProcess>> child = fail("not started");
  // The thread has ended by join, before the checks, so a child tied to that thread's end would be
  // gone by the sleep below.
  std::thread([&] { child = launcher.start_detached("sleep", {"30"}); }).join();
  ASSERT_TRUE(child.has_value()) << child.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ((*child)->has_ended().value_or(true), false);
  ASSERT_TRUE((*child)->terminate().has_value());
  EXPECT_EQ((*child)->wait().value_or(-1), 128 + 9);
}

// A program killed outright (SIGKILL, no clean-up of its own) leaves no child behind.
TEST(LinuxProcesses, ADetachedChildDiesWithAKilledProgram) {
  testing::TempFolder folder;
  const auto pid_file = folder / "pid";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string script = "echo $$ > \"$0\"; exec sleep 60";
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  // The forked child execs the program named by VEYRA_DETACHED_STARTER with its standard output on
  // the pipe. That program starts sh, which writes its pid to $0 (pid_file) and then becomes sleep
  // 60.
  if (starter == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(VEYRA_DETACHED_STARTER, VEYRA_DETACHED_STARTER, "/bin/sh", "-c", script.c_str(), pid_file.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char said[16] = {};
  // "started" and a line feed come once the starter has launched the child. Reading them first
  // means the pid file is read only after the launch.
  const auto count = ::read(out[0], said, sizeof said - 1);
  ::close(out[0]);
  ASSERT_GT(count, 0);
  EXPECT_EQ(std::string(said), "started\n");
  const std::string line = wait_for_line(pid_file);
  ASSERT_FALSE(line.empty());
  // exec keeps the shell's pid, so the pid in the file is the sleep process itself.
  const pid_t grandchild = std::stoi(line);
  ASSERT_FALSE(process_gone(grandchild));

  ::kill(starter, SIGKILL);
  int status = 0;
  ::waitpid(starter, &status, 0);
  // Killed by SIGKILL, the starter runs no clean-up of its own, so the grandchild's end must come
  // from elsewhere. Up to three seconds are allowed for it.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = process_gone(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A grandchild still running is killed here, so a failing test does not leave it behind.
  if (!gone) ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(gone) << "the child outlived the killed program";
}

}  // namespace
}  // namespace veyra
