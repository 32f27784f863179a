/*
 * Finds the program's folders on Windows: its data folder is named by the app identifier inside
 * the user's roaming application-data folder, and its resource folder is the one holding the
 * running executable, whose full path is asked of the system with a buffer that grows until the
 * path fits.
 */
#include "windows/windows_paths.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "windows/windows_text.hpp"

namespace veyra::platform {
namespace {

constexpr const wchar_t* APP_IDENTIFIER = L"com.veyra.desktop";

}  // namespace

Result<std::filesystem::path> WindowsPaths::app_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result)) {
    // The folder string is freed even when the call fails, and freeing null does nothing.
    CoTaskMemFree(folder);
    return fail("unknown path: the roaming application-data folder: " + hresult_message(result));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / APP_IDENTIFIER;
}

Result<std::filesystem::path> WindowsPaths::resource_dir() {
  auto program = running_program_file();
  // The error from the failed lookup is passed on unchanged.
  if (!program) return program;
  return program->parent_path();
}

Result<std::filesystem::path> running_program_file() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail("unknown path: the running program cannot be found: " + last_error_message());
    // A length below the buffer's size is the whole path without its terminating null; a length
    // equal to it means the path was cut off.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);  // cut short: ask again with more room
  }
}

}  // namespace veyra::platform
