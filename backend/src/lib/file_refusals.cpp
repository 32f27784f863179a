/*
 * Builds the two refusal texts of read_whole_file, naming the file's path and, for the size
 * refusal, the byte limit it was given.
 */
#include "files.hpp"

namespace veyra {

std::string not_a_regular_file_message(const std::filesystem::path& file) { return "not a regular file: " + file.string(); }

std::string file_too_large_message(const std::filesystem::path& file, std::size_t max_bytes) {
  return "file too large: " + file.string() + " holds more than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace veyra
