#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files.hpp"
#include "linux/linux_descriptor.hpp"

namespace veyra {
namespace {

// The system's text for errno, in the form "No such file or directory (os error 2)".
std::string system_message(int error) {
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::unexpected<std::string> fail_errno() { return fail(system_message(errno)); }

using platform::Descriptor;

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail_errno();
  // Some file systems cannot sync a folder at all; the rename stands.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail_errno();
  return {};
}

enum class Durability { Kept, Synced };

Result<void> write_temporary(const std::filesystem::path& temporary, std::string_view bytes, Durability durability) {
  // A temporary file left by a crash is replaced, never written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return fail_errno();
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail_errno();
  // Exactly 0600, whatever the umask left.
  if (::fchmod(fd.get(), 0600) != 0) return fail_errno();
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (durability == Durability::Synced && ::fsync(fd.get()) != 0) return fail_errno();
  if (fd.close() != 0) return fail_errno();
  return {};
}

// The bytes go to a new file beside `file` that then takes its place, so
// whatever stood there (a symbolic or hard link included) is replaced, never
// written through.
Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes, Durability durability) {
  auto temporary = file;
  temporary += ".tmp";
  if (auto written = write_temporary(temporary, bytes, durability); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(system_message(error));
  }
  if (durability == Durability::Synced) return sync_folder(file.parent_path());
  return {};
}

// A folder of the program's own that others may enter or read is closed to
// them. A symbolic link in its place is left as it is: it was put there by the
// user, and changing its mode would change the folder it points to.
Result<void> make_folder_private(const std::filesystem::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return fail_errno();
  if (!S_ISDIR(status.st_mode) || (status.st_mode & 077) == 0) return {};
  if (::chmod(folder.c_str(), 0700) != 0) return fail_errno();
  return {};
}

}  // namespace

bool file_metadata_readable(const std::filesystem::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0;
}

Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // Without blocking: a FIFO opens at once even with no writer, and a device
  // waits for nothing; either is refused below before anything is read.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return fail_errno();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail_errno();
  if (!S_ISREG(status.st_mode)) return fail(not_a_regular_file_message(file));
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) return fail(file_too_large_message(file, max_bytes));
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (got == 0) return content;
    // A file that grows while it is read is held to the same limit.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) return fail(file_too_large_message(file, max_bytes));
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<void> create_private_folders(const std::filesystem::path& folder, const std::filesystem::path& own_root) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) return fail(system_message(EEXIST));
  } else {
    const auto parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
      if (auto made = create_private_folders(parent); !made) return made;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
      // Made meanwhile by someone else: fine if it is a folder.
      if (errno != EEXIST || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return fail_errno();
    }
  }
  // The folder itself and those up to `own_root` are the program's own.
  for (auto own = folder;; own = own.parent_path()) {
    if (auto closed = make_folder_private(own); !closed) return closed;
    if (own_root.empty() || own == own_root || own.parent_path() == own || !own.native().starts_with(own_root.native())) break;
  }
  return {};
}

Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  return replace_file(file, bytes, Durability::Kept);
}

Result<void> replace_file_privately(const std::filesystem::path& file, std::string_view bytes) {
  return replace_file(file, bytes, Durability::Synced);
}

}  // namespace veyra
