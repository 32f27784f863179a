#include <windows.h>

#include <chrono>
#include <cstdint>

#include "files.hpp"
#include "windows/windows_handle.hpp"
#include "windows/windows_text.hpp"

namespace veyra {
namespace {

using platform::Handle;
using platform::last_error_message;
using platform::system_message;

std::unexpected<std::string> fail_last_error() { return fail(last_error_message()); }

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail_last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

// The program's files live in the user's own profile, whose folders only the
// user (and the system and administrators) can open; new files and folders
// take those rights from their folder.
HANDLE create_new_for_writing(const std::filesystem::path& file) {
  return CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Result<void> write_temporary(const std::filesystem::path& temporary, std::string_view bytes, bool flush) {
  // A temporary file left by a crash is replaced, never written through.
  if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return fail_last_error();
  Handle file(create_new_for_writing(temporary));
  if (!file.valid()) return fail_last_error();
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (flush && !FlushFileBuffers(file.get())) return fail_last_error();
  if (!file.close()) return fail_last_error();
  return {};
}

// Whether another program has `file` open, where a write in place would have
// gone through: a virus scanner or an editor that does not let it be deleted
// gives a sharing violation, a search indexer that does (it opens with every
// sharing allowed) gives access denied, as does a file the user may not
// change. An open that lets no one else in at all tells them apart: it meets
// a sharing violation only while someone holds the file.
bool held_open(const std::filesystem::path& file, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  Handle probe(CreateFileW(file.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Runs `attempt` (which answers ERROR_SUCCESS or its error) again for a short
// while, about two seconds, for as long as `still_held` says another program
// holds the file, since scanners and indexers let go of a file within
// moments. Answers ERROR_SUCCESS, ERROR_SHARING_VIOLATION for a file still
// held, or the error of the attempt.
template <typename Attempt, typename StillHeld>
DWORD with_patience(Attempt attempt, StillHeld still_held) {
  constexpr auto patience = std::chrono::milliseconds(2000);
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (DWORD pause = 10;; pause = pause < 200 ? pause * 2 : pause) {
    const DWORD error = attempt();
    if (error == ERROR_SUCCESS) return error;
    if (!still_held(error)) return error;
    if (std::chrono::steady_clock::now() >= give_up) return ERROR_SHARING_VIOLATION;
    Sleep(pause);
  }
}

std::string held_message(const char* what, const std::filesystem::path& file) {
  return std::string("文件被其他程序占用，无法") + what + "：" + platform::from_wide(file.wstring()) + "（" +
         system_message(ERROR_SHARING_VIOLATION) + "）";
}

DWORD move_over(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags) {
  return with_patience([&] { return MoveFileExW(from.c_str(), to.c_str(), flags) ? DWORD{ERROR_SUCCESS} : GetLastError(); },
                       [&](DWORD error) { return held_open(to, error); });
}

// The bytes go to a new file beside `file` ("<name>.tmp"), which then takes
// its place: a link standing at `file` is replaced, never written through.
Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes, bool flush) {
  auto temporary = file;
  temporary += ".tmp";
  if (auto written = write_temporary(temporary, bytes, flush); !written) {
    DeleteFileW(temporary.c_str());
    return written;
  }
  // The rename is done by the time the call returns: no folder flush is needed.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0);
  const DWORD error = move_over(temporary, file, flags);
  if (error == ERROR_SUCCESS) return {};
  DeleteFileW(temporary.c_str());
  if (error == ERROR_SHARING_VIOLATION) return fail(held_message("替换", file));
  return fail(system_message(error));
}

}  // namespace

bool file_metadata_readable(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) != 0;
}

Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // A folder (or a link to one) would only be refused as access denied.
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail(not_a_regular_file_message(file));
  // A program that holds the file open sharing nothing (a scanner, a backup
  // tool) keeps every reader out until it lets go.
  Handle handle;
  const DWORD opened = with_patience(
      [&] {
        handle = Handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return handle.valid() ? DWORD{ERROR_SUCCESS} : GetLastError();
      },
      [](DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; });
  if (opened == ERROR_SHARING_VIOLATION) return fail(held_message("读取", file));
  if (opened != ERROR_SUCCESS) return fail(system_message(opened));
  // A disk file that is no folder, links followed; a pipe, a console or
  // another device in its place is refused before anything is read.
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail(not_a_regular_file_message(file));
  const std::uint64_t size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  if (size > max_bytes) return fail(file_too_large_message(file, max_bytes));
  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) return fail_last_error();
    if (got == 0) return content;
    // A file that grows while it is read is held to the same limit.
    if (content.size() + got > max_bytes) return fail(file_too_large_message(file, max_bytes));
    content.append(buffer, got);
  }
}

// Windows folders have no mode bits: the rights of the user's profile, where
// the program's folders live, apply, so `own_root` has nothing to close.
Result<void> create_private_folders(const std::filesystem::path& folder, const std::filesystem::path& own_root) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(system_message(ERROR_ALREADY_EXISTS));
  }
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder && parent != folder.root_path()) {
    if (auto made = create_private_folders(parent, own_root); !made) return made;
  }
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    // Made meanwhile by someone else: fine if it is a folder.
    const DWORD now = GetFileAttributesW(folder.c_str());
    if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return fail(system_message(error));
  }
  return {};
}

Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  return replace_file(file, bytes, false);
}

Result<void> replace_file_privately(const std::filesystem::path& file, std::string_view bytes) {
  return replace_file(file, bytes, true);
}

}  // namespace veyra
