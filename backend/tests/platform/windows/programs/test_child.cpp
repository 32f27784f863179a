// A child for the process tests, driven by its first argument:
//   args ...        writes each further argument to standard output, as
//                   UTF-8, each followed by a line feed
//   streams N OUT ERR  writes N bytes to each stream by turns, then OUT to
//                   standard output and ERR to standard error
//   exit N          ends with exit code N
//   bytes           writes bytes that are no UTF-8 to standard output
//   hex XX..        writes the bytes given in hexadecimal to standard output
//   commit MIB      commits MIB mebibytes of memory and writes "committed",
//                   or "refused" and the system's error number when it may not
//   job             writes the process memory limit of its job in MiB, or
//                   "none" when the job sets none
// Run under the name reg.exe (mihomo.exe) it only leaves the file
// fake-reg-ran (fake-mihomo-ran) beside itself and fails, as a stand-in that
// must never run in the system's place (in the core's, from a path the
// program must not run).
//   sleep [FILE]    sleeps for a minute, having written its process id to
//                   FILE when one is named
//   hold FILE SHARING MARK MS  opens FILE for reading as a scanner or an
//                   indexer does, letting others share it as SHARING says
//                   ("none", "read-write" or "read-write-delete"), leaves the
//                   file MARK once it holds it, and lets go after MS
//                   milliseconds
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

void write(HANDLE stream, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The mark file a stand-in run leaves, or none when it runs as itself.
std::wstring stand_in_mark() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  const auto slash = path.find_last_of(L"\\/");
  std::wstring name = path.substr(slash + 1);
  for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
  if (name != L"reg.exe" && name != L"mihomo.exe") return {};
  return path.substr(0, slash) + L"\\fake-" + name.substr(0, name.size() - 4) + L"-ran";
}

}  // namespace

int main() {
  if (const std::wstring mark_file = stand_in_mark(); !mark_file.empty()) {
    const HANDLE mark = CreateFileW(mark_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    return 1;
  }
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count < 2) return 100;
  const std::wstring mode = argv[1];
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (mode == L"args") {
    for (int i = 2; i < count; ++i) write(out, utf8(argv[i]) + "\n");
    return 0;
  }
  if (mode == L"streams" && count == 5) {
    const std::size_t total = std::wcstoul(argv[2], nullptr, 10);
    const std::string chunk(4096, 'x');
    for (std::size_t done = 0; done < total; done += chunk.size()) {
      const std::string piece = chunk.substr(0, total - done < chunk.size() ? total - done : chunk.size());
      write(err, piece);
      write(out, piece);
    }
    write(out, utf8(argv[3]));
    write(err, utf8(argv[4]));
    return 3;
  }
  if (mode == L"exit" && count == 3) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  if (mode == L"bytes") {
    write(out, std::string("ok \xFF\xFE end"));
    return 0;
  }
  if (mode == L"hex" && count == 3) {
    std::string bytes;
    for (const wchar_t* digit = argv[2]; digit[0] != 0 && digit[1] != 0; digit += 2)
      bytes += static_cast<char>(std::wcstoul(std::wstring(digit, 2).c_str(), nullptr, 16));
    write(out, bytes);
    return 0;
  }
  if (mode == L"commit" && count == 3) {
    const SIZE_T size = static_cast<SIZE_T>(std::wcstoul(argv[2], nullptr, 10)) << 20;
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    write(out, memory != nullptr ? std::string("committed\n") : "refused " + std::to_string(GetLastError()) + "\n");
    return 0;
  }
  if (mode == L"job") {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)) {
      write(out, "no job " + std::to_string(GetLastError()) + "\n");
    } else if ((limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0) {
      write(out, "none\n");
    } else {
      write(out, std::to_string(limits.ProcessMemoryLimit >> 20) + "\n");
    }
    return 0;
  }
  if (mode == L"sleep") {
    if (count == 3) {
      const std::string pid = std::to_string(GetCurrentProcessId());
      const HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return 102;
      write(file, pid);
      CloseHandle(file);
    }
    Sleep(60'000);
    return 0;
  }
  if (mode == L"hold" && count == 6) {
    const std::wstring sharing = argv[3];
    DWORD share = 0;
    if (sharing == L"read-write") share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (sharing == L"read-write-delete") share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    else if (sharing != L"none") return 103;
    const HANDLE held = CreateFileW(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 104;
    const HANDLE mark = CreateFileW(argv[4], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE) return 105;
    CloseHandle(mark);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[5], nullptr, 10)));
    CloseHandle(held);
    return 0;
  }
  return 101;
}
