/*
 * Serves page requests from a table of embedded brotli-compressed files. candidate_keys turns a
 * request path into four keys, and exact scans the table linearly for each. page_content_type
 * picks a MIME type from a case-insensitive extension, and unpack_brotli decompresses in 16 KiB
 * chunks. find_page_file returns the first entry present, while serve_page_file also skips entries
 * whose body fails to unpack.
 */
#include "page_files.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "url_text.hpp"

namespace veyra {
namespace {

// The first entry with an equal path wins; a later duplicate is never reached.
const EmbeddedFile* exact(std::span<const EmbeddedFile> files, std::string_view key) {
  for (const auto& file : files)
    if (file.path == key) return &file;
  return nullptr;
}

// Only the text is lowercased, so suffixes must be given in lower case: "A.PNG" matches ".png".
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The keys a request may name, in the order they are tried.
std::array<std::string, 4> candidate_keys(std::string_view request_path) {
  // Example: "/docs/" becomes "docs", giving "/docs", "/docs.html", "/docs/index.html",
  // "/index.html". An empty path or "/" yields "/index.html" first and again last. The slash is
  // dropped before decoding, so a trailing "%2F" survives as "/".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

}  // namespace

const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view request_path) {
  for (const auto& candidate : candidate_keys(request_path))
    if (const auto* file = exact(files, candidate)) return file;
  return nullptr;
}

std::string_view page_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> TYPES = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // The first matching suffix in table order decides; with no match the body is typed as opaque
  // bytes.
  for (const auto& [extension, type] : TYPES)
    if (ends_with_ci(path, extension)) return type;
  return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> unpack_brotli(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return fail("brotli: out of memory");
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> chunk{};
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  BrotliDecoderResult state = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each call fills at most one chunk, whose written bytes are then appended. The loop ends on
  // SUCCESS, on ERROR, or on NEEDS_MORE_INPUT once all input is spent; empty input ends there at
  // once and is reported as truncated.
  while (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    state = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  std::string error;
  if (state == BROTLI_DECODER_RESULT_ERROR)
    error = std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder));
  else if (state != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
    error = "brotli: the stream is truncated or has trailing bytes";
  BrotliDecoderDestroyInstance(decoder);
  if (!error.empty()) return fail(error);
  return out;
}

Result<PageResponse> serve_page_file(std::span<const EmbeddedFile> files, std::string_view request_path) {
  // A body that does not unpack counts as missing: the next key is tried.
  std::string unpack_error;
  for (const auto& candidate : candidate_keys(request_path)) {
    const EmbeddedFile* file = exact(files, candidate);
    if (file == nullptr) continue;
    auto body = unpack_brotli(file->stored);
    if (!body) {
      // Only the last unpack failure goes into the final message.
      unpack_error = " (" + body.error() + ")";
      continue;
    }
    // The path is the key that matched, e.g. "/index.html" for a fallback, and the content type
    // follows it rather than the request.
    return PageResponse{std::string(file->path), std::string(page_content_type(file->path)), std::move(*body)};
  }
  return fail("page file not found: " + std::string(request_path) + unpack_error);
}

}  // namespace veyra
