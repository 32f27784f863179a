/*
 * Works out the application-data folder and the resource folder for LinuxPaths. Data goes under an
 * absolute XDG_DATA_HOME, else under the home folder, taken from an absolute HOME or, failing
 * that, the user database entry for the real user id. Resources are found from the running
 * program's path, read through /proc/self/exe.
 */
#include "linux_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace veyra::platform {
namespace {

constexpr const char* APP_IDENTIFIER = "com.veyra.desktop";

// An environment variable that names an absolute path; relative ones are
// ignored, as the XDG base-directory rules require.
std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_from_env("HOME")) return home;
  // No usable $HOME: the user database's entry.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it sets no size, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A nonzero result is an error; zero with a null `found` means the user id has no entry.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> LinuxPaths::app_data_dir() {
  if (auto data = absolute_from_env("XDG_DATA_HOME")) return *data / APP_IDENTIFIER;
  if (auto home = home_dir()) return *home / ".local" / "share" / APP_IDENTIFIER;
  return fail("unknown path: no home folder for the application data (HOME is unset or relative)");
}

Result<std::filesystem::path> LinuxPaths::resource_dir() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("unknown path: the running program cannot be found: " + error.message());
  return resource_dir_of_program(program);
}

std::filesystem::path resource_dir_of_program(const std::filesystem::path& program) {
  const auto folder = program.parent_path();
  // lexically_normal folds any '..' in the joined path without touching the file system.
  const auto installed = (folder / VEYRA_RESOURCES_FROM_PROGRAM).lexically_normal();
  std::error_code error;
  // An error from is_directory counts as no folder, so the program's own folder is used.
  if (std::filesystem::is_directory(installed, error)) return installed;
  return folder;
}

}  // namespace veyra::platform
