/*
 * Test helpers for files. Constructing a TempFolder creates a new, uniquely named folder under the
 * system's temporary folder, and destroying it deletes that folder and everything in it, so each
 * test owns its files for exactly that object's lifetime. The free functions read, write, list and
 * check the modes of files inside such a folder.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace veyra::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veyra-test-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX of the buffer in place, so the string holds the
    // created name afterwards. On failure the constructor throws, and no object is left to remove
    // anything.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error code swallows failures, so the destructor never throws, even when the folder is
    // already gone.
    std::filesystem::remove_all(path_, ignored);
  }
  // Copies are deleted so that one object alone removes the folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

inline std::filesystem::perms mode_of(const std::filesystem::path& path) {
  // The mask keeps only the permission bits, so results compare directly with perms values such as
  // owner_read.
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

}  // namespace veyra::testing
