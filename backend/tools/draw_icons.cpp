// Draws Veyra's icon and logo pictures and writes every file the packaging and
// the page use. Run it (target `veyra_draw_icons`) after changing the picture
// and commit what it writes; the build itself only reads the results.
//
//   draw_icons <backend/icons folder> <web folder>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Bytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

void rounded_square(cairo_t* cr, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The mark: a rounded tile in an indigo-to-cyan sweep carrying a white "V"
// whose arms end in two small nodes, a nod to a proxy's two ends.
Bytes draw_png(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  const double inset = s * 0.04;

  cairo_save(cr);
  cairo_translate(cr, inset, inset);
  rounded_square(cr, s - 2 * inset, s * 0.22);
  cairo_pattern_t* sweep = cairo_pattern_create_linear(0, 0, s, s);
  cairo_pattern_add_color_stop_rgb(sweep, 0.0, 0x4f / 255.0, 0x46 / 255.0, 0xe5 / 255.0);
  cairo_pattern_add_color_stop_rgb(sweep, 1.0, 0x06 / 255.0, 0xb6 / 255.0, 0xd4 / 255.0);
  cairo_set_source(cr, sweep);
  cairo_fill(cr);
  cairo_pattern_destroy(sweep);
  cairo_restore(cr);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.115);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, s * 0.29, s * 0.31);
  cairo_line_to(cr, s * 0.50, s * 0.72);
  cairo_line_to(cr, s * 0.71, s * 0.31);
  cairo_stroke(cr);

  if (size >= 24) {
    cairo_set_source_rgb(cr, 0xa5 / 255.0, 0xf3 / 255.0, 0xfc / 255.0);
    for (const double x : {0.29, 0.71}) {
      cairo_arc(cr, s * x, s * 0.31, s * 0.035, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }

  cairo_destroy(cr);
  Bytes png;
  cairo_surface_write_to_png_stream(surface, append_to, &png);
  cairo_surface_destroy(surface);
  return png;
}

// The same mark as a vector picture, for the page: a few hundred bytes that
// stay sharp at any size the page and the screen's scale ask for. Drawn on a
// 100-unit square with the figures of draw_png.
Bytes draw_svg() {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\" viewBox=\"0 0 100 100\">"
      "<defs><linearGradient id=\"s\" gradientUnits=\"userSpaceOnUse\" x2=\"100\" y2=\"100\">"
      "<stop stop-color=\"#4f46e5\"/><stop offset=\"1\" stop-color=\"#06b6d4\"/></linearGradient></defs>"
      "<rect x=\"4\" y=\"4\" width=\"92\" height=\"92\" rx=\"22\" fill=\"url(#s)\"/>"
      "<path d=\"M29 31 50 72 71 31\" fill=\"none\" stroke=\"#fff\" stroke-width=\"11.5\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"
      "<g fill=\"#a5f3fc\"><circle cx=\"29\" cy=\"31\" r=\"3.5\"/><circle cx=\"71\" cy=\"31\" r=\"3.5\"/></g>"
      "</svg>\n";
  return Bytes(svg.begin(), svg.end());
}

void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void put_be(Bytes& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A Windows icon of PNG-compressed 32-bit images, in the order given.
Bytes ico(const std::vector<int>& sizes) {
  std::vector<Bytes> images;
  for (const int size : sizes) images.push_back(draw_png(size));
  Bytes out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, static_cast<std::uint32_t>(sizes.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto side = static_cast<std::uint32_t>(sizes[i] >= 256 ? 0 : sizes[i]);
    out.push_back(static_cast<unsigned char>(side));
    out.push_back(static_cast<unsigned char>(side));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le(out, 1, 2);   // planes
    put_le(out, 32, 2);  // bits a pixel
    put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

// An Apple icon family of PNG entries.
Bytes icns() {
  const std::pair<const char*, int> entries[] = {
      {"icp4", 16},  {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256},
      {"ic09", 512}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
  };
  Bytes body;
  for (const auto& [type, size] : entries) {
    const Bytes png = draw_png(size);
    body.insert(body.end(), type, type + 4);
    put_be(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes out{'i', 'c', 'n', 's'};
  put_be(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool write(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "draw_icons: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_icons <icons folder> <web folder>\n");
    return 2;
  }
  const std::filesystem::path icons = argv[1];
  const std::filesystem::path web = argv[2];
  bool ok = true;
  // The hicolor sizes panels, menus and launchers ask for, each drawn at its
  // own size rather than scaled; 128 and 256 are the two below.
  for (const int size : {16, 22, 24, 32, 48, 64})
    ok &= write(icons / (std::to_string(size) + "x" + std::to_string(size) + ".png"), draw_png(size));
  ok &= write(icons / "128x128.png", draw_png(128));
  ok &= write(icons / "128x128@2x.png", draw_png(256));
  ok &= write(icons / "icon.ico", ico({32, 16, 24, 48, 64, 256}));
  ok &= write(icons / "icon.icns", icns());
  ok &= write(web / "src" / "assets" / "logo.svg", draw_svg());
  ok &= write(web / "public" / "logo.png", draw_png(128));
  return ok ? 0 : 1;
}
