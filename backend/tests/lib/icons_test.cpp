/*
 * Checks the icon files on disk and the icon compiled into the program by reading raw bytes and
 * decoding only the header fields the tests need. ICO headers and directory entries are read as
 * little-endian integers with le. PNG sizes are read as big-endian words with png_side at offsets
 * 16 and 20, the width and height in the IHDR chunk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "embedded_files.hpp"

namespace veyra {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the value from the highest byte down, so bytes {0x06, 0x00} give 6; at() throws if the
// range runs past the end.
std::uint32_t le(const Bytes& b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | b.at(at + static_cast<std::size_t>(i));
  return value;
}

// In a PNG, offsets 16 and 20 hold the width and height; in an ICNS file, offset 4 holds the whole
// file's length.
std::uint32_t png_side(const Bytes& png, std::size_t at) {
  return static_cast<std::uint32_t>(png.at(at) << 24 | png.at(at + 1) << 16 | png.at(at + 2) << 8 | png.at(at + 3));
}

// The Windows icon holds six PNG images, 32, 16, 24, 48, 64 and 256 pixels
// square in this order, and its first is the 32x32 picture the window shows.
TEST(Icons, TheWindowsIconHoldsTheSixSizesAndStartsWithTheWindowIcon) {
  const std::filesystem::path icons = VEYRA_ICONS_DIR;
  const Bytes ico = read_bytes(icons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), 6u);
  const std::uint32_t sides[] = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    // Directory entries follow the 6-byte header at 16 bytes each, so image 2's entry starts at
    // 38. Within an entry, offset 6 holds bits per pixel, 8 the image's byte size and 12 its file
    // offset.
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(le(ico, entry + 6, 2), 32u) << "bits a pixel of image " << i;
    const Bytes png(ico.begin() + le(ico, entry + 12, 4), ico.begin() + le(ico, entry + 12, 4) + le(ico, entry + 8, 4));
    ASSERT_GE(png.size(), 24u);
    // Bytes 1 to 3 of the PNG signature spell "PNG".
    EXPECT_EQ(Bytes(png.begin() + 1, png.begin() + 4), (Bytes{'P', 'N', 'G'})) << i;
    EXPECT_EQ(png_side(png, 16), sides[i]) << i;
    EXPECT_EQ(png_side(png, 20), sides[i]) << i;
    if (i == 0) {
      EXPECT_EQ(png, read_bytes(icons / "32x32.png"));
    }
  }
}

TEST(Icons, ThePackagingIconsHaveTheirSizes) {
  const std::filesystem::path icons = VEYRA_ICONS_DIR;
  const std::pair<const char*, std::uint32_t> files[] = {{"16x16.png", 16},    {"22x22.png", 22},      {"24x24.png", 24},
                                                         {"32x32.png", 32},    {"48x48.png", 48},      {"64x64.png", 64},
                                                         {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [file, side] : files) {
    const Bytes png = read_bytes(icons / file);
    ASSERT_GE(png.size(), 24u) << file;
    EXPECT_EQ(png_side(png, 16), side) << file;
    EXPECT_EQ(png_side(png, 20), side) << file;
  }
  const Bytes icns = read_bytes(icons / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(Bytes(icns.begin(), icns.begin() + 4), (Bytes{'i', 'c', 'n', 's'}));
  EXPECT_EQ(png_side(icns, 4), icns.size());
}

// The compiled-in icon is a real picture: opaque where the tile is, clear in
// its rounded corners.
TEST(Icons, TheCompiledInWindowIconIsThePicture) {
  const auto icon = embedded_window_icon();
  // Pixels are four bytes each, row by row, and the alpha byte is the fourth.
  const auto alpha = [&](std::size_t x, std::size_t y) { return icon[(y * WINDOW_ICON_SIDE + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 4), 255);
  EXPECT_EQ(alpha(4, 16), 255);
}

}  // namespace
}  // namespace veyra
