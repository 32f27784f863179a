#include "windows/windows_processes.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core_output.hpp"
#include "utf8_text.hpp"
#include "windows/windows_handle.hpp"
#include "windows/windows_text.hpp"

namespace veyra::platform {
namespace {

// A job that kills its processes once the program is gone and, when
// `memory_limit` is not 0, refuses each of them more committed memory.
Result<HANDLE> make_job(std::uint64_t memory_limit) {
  HANDLE made = CreateJobObjectW(nullptr, nullptr);
  if (made == nullptr) return fail(last_error_message());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (memory_limit != 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(memory_limit);
  }
  if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const auto error = last_error_message();
    CloseHandle(made);
    return fail(error);
  }
  return made;
}

// The job each child joins, one for each memory limit asked for (none for
// the tools, the core's for the core). Their handles are never closed by the
// program: the system closes them when the program ends, and each job then
// kills its processes. Without a limit, a job that cannot be made leaves
// children outside it; a limit that cannot be set fails the start, since the
// child would run unbounded.
Result<HANDLE> children_job(std::uint64_t memory_limit) {
  static std::mutex mutex;
  static std::map<std::uint64_t, HANDLE> jobs;
  std::lock_guard lock(mutex);
  if (const auto found = jobs.find(memory_limit); found != jobs.end()) return found->second;
  auto made = make_job(memory_limit);
  if (!made) {
    if (memory_limit != 0) return fail(made.error());
    made = HANDLE{nullptr};
  }
  jobs.emplace(memory_limit, *made);
  return *made;
}

void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each is doubled, and the
    // quote itself escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Before the closing quote as well.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The null device, inheritable, for the child's standard streams.
Result<Handle> open_null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null.valid()) return fail(last_error_message());
  return null;
}

struct Started {
  Handle process;
  Handle thread;
};

// Starts the program hidden with the three streams given, which must be
// inheritable; only they are passed on. The child is put in the job for
// `memory_limit` (and in `run_job`, when one is given) before its first
// instruction runs.
Result<Started> start(const std::filesystem::path& program, const std::vector<std::string>& args, HANDLE input, HANDLE output,
                      HANDLE error, HANDLE run_job = nullptr, std::uint64_t memory_limit = 0) {
  const auto job = children_job(memory_limit);
  if (!job) return fail(job.error());
  std::array<HANDLE, 3> inherited{input, output, error};
  // One handle may not be listed twice.
  // Equal handles stand next to each other: the null device for all three,
  // or one pipe for both outputs.
  const auto count = static_cast<std::size_t>(std::unique(inherited.begin(), inherited.end()) - inherited.begin());
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return fail(last_error_message());
  struct Cleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~Cleanup() { DeleteProcThreadAttributeList(list); }
  } cleanup{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(), count * sizeof(HANDLE),
                                 nullptr, nullptr))
    return fail(last_error_message());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;

  std::wstring line = windows_command_line(program, args);
  PROCESS_INFORMATION info{};
  // A full path is run as it stands, with no search at all. A bare name is
  // looked up the way the system looks up commands, the program's and the
  // current folder first, so the program's own tools are always named by
  // their full path.
  const std::wstring application = program.is_absolute() ? program.wstring() : std::wstring();
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &startup.StartupInfo, &info))
    return fail(last_error_message());
  Started started{Handle(info.hProcess), Handle(info.hThread)};
  if (*job != nullptr && !AssignProcessToJobObject(*job, info.hProcess) && memory_limit != 0) {
    const auto message = last_error_message();
    TerminateProcess(info.hProcess, 1);
    return fail(message);
  }
  if (run_job != nullptr) AssignProcessToJobObject(run_job, info.hProcess);
  ResumeThread(info.hThread);
  return started;
}

Result<int> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail(last_error_message());
  return static_cast<int>(code);
}

class WindowsChildProcess final : public ChildProcess {
 public:
  explicit WindowsChildProcess(Started started) : started_(std::move(started)) {}

  Result<bool> has_ended() override {
    switch (WaitForSingleObject(started_.process.get(), 0)) {
      case WAIT_OBJECT_0:
        if (auto code = exit_code_of(started_.process.get()); !code) return fail(code.error());
        else record(*code);
        return true;
      case WAIT_TIMEOUT: return false;
      default: return fail(last_error_message());
    }
  }

  Result<void> terminate() override {
    if (TerminateProcess(started_.process.get(), 1)) return {};
    const DWORD error = GetLastError();
    // A process that has already ended is no failure.
    if (WaitForSingleObject(started_.process.get(), 0) == WAIT_OBJECT_0) return {};
    return fail(system_message(error));
  }

  Result<int> wait() override {
    if (WaitForSingleObject(started_.process.get(), INFINITE) != WAIT_OBJECT_0) return fail(last_error_message());
    auto code = exit_code_of(started_.process.get());
    if (code) record(*code);
    return code;
  }

  std::optional<ProcessEnd> end() const override { return end_; }

 private:
  // The exit code is a DWORD (an NTSTATUS such as 0xC0000005 for a crash).
  void record(int code) { end_ = ProcessEnd{static_cast<std::int64_t>(static_cast<DWORD>(code)), ""}; }

  Started started_;
  std::optional<ProcessEnd> end_;
};

struct Pipe {
  Handle read;
  Handle write;  // inheritable, for the child
};

Result<Pipe> make_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return fail(last_error_message());
  Pipe pipe{Handle(read), Handle(write)};
  // Only the child's end is passed on.
  if (!SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return fail(last_error_message());
  return pipe;
}

// Everything until the writing end is closed; a broken pipe (or a read
// cancelled from another thread) is its end.
void read_all(HANDLE pipe, std::string& sink) {
  std::array<char, 8192> buffer{};
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) return;
    sink.append(buffer.data(), got);
  }
}

// Reads a detached child's output on a thread of its own that owns the pipe,
// until every writer has closed it.
void read_output(Handle pipe, std::shared_ptr<CoreOutput> output) {
  std::thread([pipe = std::move(pipe), output = std::move(output)] {
    std::array<char, 16384> buffer{};
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) break;
      output->feed(std::string_view(buffer.data(), got));
    }
    output->close();
  }).detach();
}

// One stream of a captured run, read to its end on a thread of its own, so
// that the run's limit can be kept however the child holds its pipes.
class StreamReader {
 public:
  explicit StreamReader(HANDLE pipe) : pipe_(pipe) {
    thread_ = Handle(CreateThread(
        nullptr, 0,
        +[](LPVOID self) -> DWORD {
          auto* reader = static_cast<StreamReader*>(self);
          read_all(reader->pipe_, reader->text_);
          return 0;
        },
        this, 0, nullptr));
    // Without a thread of its own the stream is read here, to its end.
    if (!thread_.valid()) read_all(pipe_, text_);
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() { finish(); }

  HANDLE thread() const { return thread_.get(); }
  // Ends a read still blocked (the writing end held by a process outside
  // the run's job) and waits for the thread.
  void finish() {
    if (!thread_.valid()) return;
    while (WaitForSingleObject(thread_.get(), 50) == WAIT_TIMEOUT) CancelSynchronousIo(thread_.get());
    thread_.reset();
  }
  std::string& text() { return text_; }

 private:
  HANDLE pipe_;
  std::string text_;
  Handle thread_;
};

// A job of one captured run's own, so ending the run ends what it started too.
Handle run_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

DWORD milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

}  // namespace

std::wstring windows_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring line;
  // The program name is read by other rules: quotes, never escapes.
  const std::wstring name = program.wstring();
  if (name.find_first_of(L" \t") != std::wstring::npos || name.empty()) {
    line = L'"' + name + L'"';
  } else {
    line = name;
  }
  for (const auto& arg : args) {
    line += L' ';
    append_quoted(line, to_wide(arg));
  }
  return line;
}

Result<std::unique_ptr<ChildProcess>> WindowsProcessLauncher::start_detached(const std::filesystem::path& program,
                                                                             const std::vector<std::string>& args,
                                                                             const DetachedOptions& options) {
  auto null = open_null_device();
  if (!null) return fail(null.error());
  std::optional<Pipe> out;
  if (options.output) {
    auto made = make_pipe();
    if (!made) return fail(made.error());
    out = std::move(*made);
  }
  const HANDLE output = out ? out->write.get() : null->get();
  auto started = start(program, args, null->get(), output, output, nullptr, options.memory_limit);
  if (!started) return fail(started.error());
  if (out) {
    // Only the child holds the writing end now, so the reader ends with it.
    out->write.reset();
    read_output(std::move(out->read), options.output);
  }
  return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChildProcess>(std::move(*started)));
}

Result<CapturedRun> WindowsProcessLauncher::run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto null = open_null_device();
  if (!null) return fail(null.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  const Handle job = run_job();
  auto started = start(program, args, null->get(), out->write.get(), err->write.get(), job.get());
  if (!started) return fail(started.error());
  // Only the child holds the writing ends now, so each read ends when it does.
  out->write.reset();
  err->write.reset();
  null->reset();

  // Both streams at once, so a child that fills one never stalls.
  StreamReader out_reader(out->read.get());
  StreamReader err_reader(err->read.get());
  std::vector<HANDLE> awaited{started->process.get()};
  for (const HANDLE thread : {out_reader.thread(), err_reader.thread()})
    if (thread != nullptr) awaited.push_back(thread);
  const DWORD waited =
      WaitForMultipleObjects(static_cast<DWORD>(awaited.size()), awaited.data(), TRUE, milliseconds_until(deadline));
  if (waited == WAIT_TIMEOUT) {
    if (!job.valid() || !TerminateJobObject(job.get(), 1)) TerminateProcess(started->process.get(), 1);
    WaitForSingleObject(started->process.get(), INFINITE);
    out_reader.finish();
    err_reader.finish();
    return fail(run_timed_out(program, limit));
  }
  out_reader.finish();
  err_reader.finish();
  if (waited == WAIT_FAILED) return fail(last_error_message());
  const auto code = exit_code_of(started->process.get());
  if (!code) return fail(code.error());
  return CapturedRun{*code, decode_console_output(out_reader.text()), decode_console_output(err_reader.text())};
}

}  // namespace veyra::platform
