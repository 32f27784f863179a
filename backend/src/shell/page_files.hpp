#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_files.hpp"
#include "result.hpp"

namespace veyra {

// The answer to one request for a page file.
struct PageResponse {
  std::string path;          // the key that was found
  std::string content_type;  // by the file's kind
  std::vector<std::uint8_t> body;
};

// The table's entry for a request path: one trailing "/" dropped, percent
// escapes decoded, then the path itself, the path with ".html", the path with
// "/index.html", and "index.html" as the last resort. Null only when the
// table has no "/index.html" either.
const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view request_path);

// "text/html", "text/javascript", "text/css", "image/png", ... by extension.
std::string_view page_content_type(std::string_view path);

// Unpacks a brotli stream; fails with a message when it is not one.
Result<std::vector<std::uint8_t>> unpack_brotli(std::span<const std::uint8_t> stored);

// Finds, unpacks and types the file for a request. A body that cannot be
// unpacked counts as not found, so the lookup goes on to the next fallback.
Result<PageResponse> serve_page_file(std::span<const EmbeddedFile> files, std::string_view request_path);

}  // namespace veyra
