#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace veyra {

// Whole-file operations of the operating system. They are declared here and
// defined once per platform (backend/src/platform/linux/linux_files.cpp on Linux), so the
// program's logic can keep its files safe without knowing the system calls.
// Every failure is the system's own message text.

// Whether the file's metadata can be read, links followed. Any failure (no
// such file, access denied, an invalid path) answers false.
bool file_metadata_readable(const std::filesystem::path& file);

// The file's whole content, as bytes. Only a regular file is read (links
// followed): a FIFO, a device, a socket or a folder in its place is refused at
// once, naming the file, without blocking on it or reading from it; so is a
// file larger than `max_bytes`, before its content is read.
Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t max_bytes);

// The refusals of `read_whole_file`.
std::string not_a_regular_file_message(const std::filesystem::path& file);
std::string file_too_large_message(const std::filesystem::path& file, std::size_t max_bytes);

// Creates `folder` and every missing folder above it, each new one open to the
// user only (0700). `folder` itself, and every folder above it up to
// `own_root` when one is given, belongs to the program: where one of them
// exists open to others, it is brought to 0700. Folders above those keep
// their modes.
Result<void> create_private_folders(const std::filesystem::path& folder, const std::filesystem::path& own_root = {});

// Writes `bytes` whole as the new content of `file`, open to the user only
// (0600) from the moment it exists, so no other user can open it before the
// content is in. The bytes go to a new file that then replaces whatever stood
// at `file`: a symbolic or hard link there is replaced, never written through.
Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes);

// Replaces `file` with `bytes` so that a crash or a power loss at any moment
// leaves either the old content or the new one, whole: the bytes go to a
// temporary file beside it (the name with ".tmp" added, readable by the user
// only), which is flushed to disk and renamed over `file`; then the folder is
// flushed so the rename lasts. On failure `file` is untouched and the
// temporary file removed. The folder must exist.
Result<void> replace_file_privately(const std::filesystem::path& file, std::string_view bytes);

}  // namespace veyra
