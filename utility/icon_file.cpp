/*
 * Converts an image file into a one-image, 32-bit icon. gdk-pixbuf loads the image, it is scaled
 * down so neither side exceeds 256 pixels, encodeIcon lays out the bytes, and the result is
 * written in one pass.
 */
#include "utility/icon_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "utility/machine.h"

namespace utility {

namespace {

// Sides at this size are stored as 0 in the directory entry.
constexpr int kMaxSide = 256;

// Writes the value little-endian, low byte first.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The icon: ICONDIR, one ICONDIRENTRY, then a DIB (BITMAPINFOHEADER with twice the
// height, BGRA rows bottom-up, then the 1-bit AND mask rows padded to 32 bits).
std::string encodeIcon(GdkPixbuf* image) {
  int width = gdk_pixbuf_get_width(image);
  int height = gdk_pixbuf_get_height(image);
  int channels = gdk_pixbuf_get_n_channels(image);
  int stride = gdk_pixbuf_get_rowstride(image);
  bool alpha = gdk_pixbuf_get_has_alpha(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);

  // Each mask row is padded to whole 32-bit words; for example, width 48 gives 2 words, or 8
  // bytes.
  std::uint32_t maskStride = ((static_cast<std::uint32_t>(width) + 31) / 32) * 4;
  std::uint32_t colorBytes = static_cast<std::uint32_t>(width) * height * 4;
  std::uint32_t maskBytes = maskStride * height;
  // For a 48×48 image: 9216 colour bytes plus 384 mask bytes plus the 40-byte header gives 9640.
  std::uint32_t dibBytes = 40 + colorBytes + maskBytes;

  std::string out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, 1);  // one image
  out += static_cast<char>(width >= kMaxSide ? 0 : width);
  out += static_cast<char>(height >= kMaxSide ? 0 : height);
  out += '\0';  // no palette
  out += '\0';
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, dibBytes);
  // The image starts right after the 6-byte header and the 16-byte entry.
  put32(out, 22);  // offset of the image

  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  // The doubled height covers the colour rows and the mask rows together.
  put32(out, static_cast<std::uint32_t>(height) * 2);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // BI_RGB
  put32(out, colorBytes + maskBytes);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);

  std::string mask(maskBytes, '\0');
  // Rows are written bottom-up, as the DIB layout requires.
  for (int y = height - 1; y >= 0; --y) {
    const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
    // The mask row index follows the same bottom-up order as the colour rows.
    int maskRow = height - 1 - y;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<std::size_t>(x) * channels;
      // Images without alpha are fully opaque.
      guchar a = alpha ? p[3] : 255;
      // gdk-pixbuf stores RGB(A), which is reordered here into BGRA.
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(a);
      // Fully transparent pixels set their mask bit, high bit first; for example, x = 10 sets bit
      // 0x20 in byte 1.
      if (a == 0) mask[static_cast<std::size_t>(maskRow) * maskStride + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
  }
  out += mask;
  return out;
}

}  // namespace

bool convertImageToIcon(const std::wstring& imagePath, const std::wstring& iconPath) {
  std::string source = machine::toHostPath(imagePath);
  std::string target = machine::toHostPath(iconPath);
  // Both paths must map to host paths.
  if (source.empty() || target.empty()) return false;

  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(source.c_str(), &error);
  if (image == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  int width = gdk_pixbuf_get_width(image);
  int height = gdk_pixbuf_get_height(image);
  if (width > kMaxSide || height > kMaxSide) {
    // The longer side becomes 256; for example, 512×300 scales by 0.5 to 256×150.
    double scale = static_cast<double>(kMaxSide) / (width > height ? width : height);
    int w = static_cast<int>(width * scale + 0.5), h = static_cast<int>(height * scale + 0.5);
    // Each side is kept at least 1 pixel, so a very thin image still scales.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, w < 1 ? 1 : w, h < 1 ? 1 : h, GDK_INTERP_BILINEAR);
    // The original is released whether or not scaling succeeded.
    g_object_unref(image);
    if (scaled == nullptr) return false;
    image = scaled;
  }
  std::string bytes = encodeIcon(image);
  g_object_unref(image);

  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The check follows close, so errors from the final flush are caught as well.
  if (!out) {
    std::remove(target.c_str());  // no half-written icon
    return false;
  }
  return true;
}

}  // namespace utility
