// Runs a program and writes its exit status to a file, for window tests whose
// program is started by someone else (WebKitWebDriver starts the browser it
// drives), so the test can still see how the program ended.
//
//   VEYRA_RECORDED_PROGRAM=<program> VEYRA_EXIT_STATUS_FILE=<file> exit_status_recorder [args...]
//
// Runs <program> with the arguments and the environment it was given, waits
// for it and writes "exit <status>" or "signal <number>" and a line end to
// <file>; it then ends the way the program did. SIGTERM, SIGINT and SIGHUP
// are passed on to the program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

volatile sig_atomic_t child_pid = 0;

void pass_on(int signal_number) {
  if (child_pid > 0) kill(child_pid, signal_number);
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = std::getenv("VEYRA_RECORDED_PROGRAM");
  const char* status_file = std::getenv("VEYRA_EXIT_STATUS_FILE");
  if (program == nullptr || status_file == nullptr) {
    std::fprintf(stderr, "exit_status_recorder: VEYRA_RECORDED_PROGRAM and VEYRA_EXIT_STATUS_FILE must be set\n");
    return 64;
  }
  struct sigaction action {};
  action.sa_handler = pass_on;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("exit_status_recorder: fork");
    return 70;
  }
  if (pid == 0) {
    argv[0] = const_cast<char*>(program);
    execv(program, argv);
    std::perror("exit_status_recorder: exec");
    _exit(127);
  }
  child_pid = pid;
  (void)argc;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  FILE* out = std::fopen(status_file, "w");
  if (out != nullptr) {
    if (WIFEXITED(status)) std::fprintf(out, "exit %d\n", WEXITSTATUS(status));
    else std::fprintf(out, "signal %d\n", WTERMSIG(status));
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
