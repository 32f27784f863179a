/*
 * Tests lookup and serving of the page's files, which are stored Brotli-compressed in the program.
 * Table compresses "body of " plus each path with pack, so a served body names the entry that was
 * found. find_page_file maps a request to an entry through fallbacks that end at "/index.html".
 * serve_page_file unpacks the entry and gives it a content type, and it treats a body that does
 * not unpack as missing. The last test compares embedded_page_files with the build output on disk.
 */
#include "page_files.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "embedded_files.hpp"

namespace veyra {
namespace {

// Compresses at quality 5 into a buffer of the encoder's worst-case size plus some slack.
// BrotliEncoderCompress sets size to the bytes it wrote, and the resize keeps only those. A
// failure is recorded by EXPECT_TRUE, not thrown.
std::vector<std::uint8_t> pack(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table shaped like the page's build output, bodies naming their own file.
struct Table {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> bodies;
  std::vector<EmbeddedFile> files;
  // bodies holds the compressed bytes for as long as the Table lives. files pairs each path with
  // its body and is built in a second pass, after every body has been packed.
  explicit Table(std::initializer_list<std::string> paths) {
    for (const auto& path : paths) bodies.emplace_back(path, pack("body of " + path));
    for (const auto& [path, body] : bodies) files.push_back({path, body});
  }
};

TEST(PageFiles, LookupFallsBackAsTheShellDoes) {
  const Table table({"/index.html", "/assets/index-a.js", "/assets/index-b.css", "/assets/logo-c.png", "/logo.png", "/about.html",
                     "/docs/index.html", "/a b.txt"});
  // While "/index.html" exists, every request finds a file. A request that no rule matches,
  // including one without a leading slash or in other case, ends at the entry page.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},  // the ".html" fallback
      {"/assets/index-a.js", "/assets/index-a.js"},
      {"/assets/index-a.js/", "/assets/index-a.js"},  // one trailing "/" dropped
      {"/assets/index-b.css", "/assets/index-b.css"},
      {"/logo.png", "/logo.png"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},  // percent escapes decoded
      {"/assets%2Findex-a.js", "/assets/index-a.js"},
      {"/%zz", "/index.html"},  // a broken escape stays, then the last resort
      {"/nothing/here", "/index.html"},
      {"/ASSETS/INDEX-A.JS", "/index.html"},    // keys match exactly
      {"/assets/index-a.js//", "/index.html"},  // only one "/" is dropped
      {"index.html", "/index.html"},
  };
  for (const auto& [request, expected] : cases) {
    const auto* file = find_page_file(table.files, request);
    ASSERT_NE(file, nullptr) << request;
    EXPECT_EQ(file->path, expected) << request;
  }
}

// Without "/index.html" there is no last resort, so lookup gives nullptr and serving gives no
// value.
TEST(PageFiles, WithoutAnEntryPageNothingIsFound) {
  const Table table({"/logo.png"});
  EXPECT_EQ(find_page_file(table.files, "/missing"), nullptr);
  EXPECT_FALSE(serve_page_file(table.files, "/missing").has_value());
}

TEST(PageFiles, ContentTypes) {
  // The extension is matched regardless of case ("/logo.PNG" is image/png). A missing or unknown
  // extension gives application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-CoDSadU_.js", "text/javascript"},
      {"/assets/index-BUsPrCUj.css", "text/css"},
      {"/assets/logo-C5HDQIny.png", "image/png"},
      {"/logo.PNG", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/font.woff2", "font/woff2"},
      {"/no-extension", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(page_content_type(path), type) << path;
}

TEST(PageFiles, ServeUnpacksAndTypesTheFoundFile) {
  const Table table({"/index.html", "/assets/index-a.js"});
  const auto script = serve_page_file(table.files, "/assets/index-a.js");
  ASSERT_TRUE(script.has_value()) << script.error();
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(std::string(script->body.begin(), script->body.end()), "body of /assets/index-a.js");
  // "/settings" has no entry and falls back to the entry page. The type follows the found path,
  // not the request.
  const auto fallback = serve_page_file(table.files, "/settings");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->path, "/index.html");
  EXPECT_EQ(fallback->content_type, "text/html");
}

TEST(PageFiles, ABodyThatCannotBeUnpackedCountsAsNotFound) {
  // Bytes that are not Brotli at all and a stream cut in half both fail to unpack. Because the
  // entry page itself is broken, "/" has nothing to fall back on. The direct unpack_brotli check
  // shows a cut stream is not taken as a shorter body.
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0x00, 0x12};
  auto truncated = pack("a body long enough to be cut short somewhere in the middle");
  truncated.resize(truncated.size() / 2);
  const std::vector<EmbeddedFile> files = {{"/index.html", garbage}, {"/cut.js", truncated}};
  EXPECT_FALSE(serve_page_file(files, "/").has_value());
  EXPECT_FALSE(serve_page_file(files, "/cut.js").has_value());
  EXPECT_FALSE(unpack_brotli(truncated).has_value());
}

// An entry whose body does not unpack is skipped like a missing one: the
// lookup goes on to the next fallback.
TEST(PageFiles, ABodyThatCannotBeUnpackedFallsThroughToTheNextCandidate) {
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0x00, 0x12};
  const auto entry = pack("the entry page");
  const auto about = pack("the about page");
  const std::vector<EmbeddedFile> files = {
      {"/index.html", entry}, {"/broken.js", garbage}, {"/about", garbage}, {"/about.html", about}};
  // "/broken.js" exists but does not unpack, so it ends at "/index.html". "/about" exists with a
  // broken body, so the ".html" fallback serves "/about.html"; both come back as text/html.
  const std::pair<const char*, const char*> cases[] = {
      {"/broken.js", "the entry page"},
      {"/about", "the about page"},
  };
  for (const auto& [request, body] : cases) {
    const auto served = serve_page_file(files, request);
    ASSERT_TRUE(served.has_value()) << request << ": " << served.error();
    EXPECT_EQ(std::string(served->body.begin(), served->body.end()), body) << request;
    EXPECT_EQ(served->content_type, "text/html") << request;
  }
}

TEST(PageFiles, UnpacksLargeBodiesWhole) {
  std::string big;
  // 200000 letters, each 'a' plus i·7919 mod 26; for example, i=1 gives 'a'+15, 'p'. The round
  // trip must return every byte.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  const auto unpacked = unpack_brotli(pack(big));
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), big);
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, which
// would then fail the comparison.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the page's build output is in the program, under its path,
// and unpacks to exactly its bytes.
TEST(EmbeddedPageFiles, RoundTripEveryFileOfTheBuildOutput) {
  const std::filesystem::path dist = VEYRA_DIST_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) on_disk.insert("/" + std::filesystem::relative(entry.path(), dist).generic_string());
  std::set<std::string> embedded;
  for (const auto& file : embedded_page_files()) {
    embedded.insert(std::string(file.path));
    const auto unpacked = unpack_brotli(file.stored);
    ASSERT_TRUE(unpacked.has_value()) << file.path << ": " << unpacked.error();
    EXPECT_EQ(*unpacked, read_bytes(dist / std::string(file.path).substr(1))) << file.path;
  }
  // Equal sets show nothing on disk is left out and nothing extra is embedded.
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.contains("/index.html"));
  // The real table must also give a page for "/".
  ASSERT_NE(find_page_file(embedded_page_files(), "/"), nullptr);
}

}  // namespace
}  // namespace veyra
