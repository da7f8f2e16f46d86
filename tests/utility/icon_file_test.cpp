/*
 * Tests for convertImageToIcon. writePng draws a gradient PNG with GdkPixbuf straight into the
 * test machine's host folder. The converter is then called with Windows paths, and GdkPixbuf loads
 * the resulting .ico back so its size and sampled pixels can be compared with the source. A failed
 * conversion must leave no output file.
 */
#include "utility/icon_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "support/test_machine.h"

using namespace utility;
using testing_support::TestMachine;

namespace {

// A w x h RGBA image: red rising along x, green along y, the top-left pixel clear.
void writePng(const std::string& hostPath, int w, int h) {
  // Has an alpha channel, so each pixel is 4 bytes. Rows are addressed through the rowstride
  // because they may be padded beyond w * 4.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      p[0] = static_cast<guchar>(x * 255 / w);
      p[1] = static_cast<guchar>(y * 255 / h);
      p[2] = 77;
      p[3] = (x == 0 && y == 0) ? 0 : 255;
    }
  ASSERT_TRUE(gdk_pixbuf_save(image, hostPath.c_str(), "png", nullptr, nullptr));
  g_object_unref(image);
}

GdkPixbuf* load(const std::string& hostPath) { return gdk_pixbuf_new_from_file(hostPath.c_str(), nullptr); }

}  // namespace

TEST(IconFile, PngBecomesAnIconWithTheSamePixels) {
  TestMachine machine;
  // Writing any file under C:\d first gives that folder a host directory, so writePng, which saves
  // straight to the host path, has somewhere to save.
  machine.writeFile(L"C:\\d\\x", "");
  writePng(machine.host(L"C:\\d\\Game.png"), 48, 32);
  ASSERT_TRUE(convertImageToIcon(L"C:\\d\\Game.png", L"C:\\d\\Game.ico"));

  std::string bytes = machine.readFile(L"C:\\d\\Game.ico");
  ASSERT_GE(bytes.size(), 22u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\0\0\1\0\1\0", 6));  // an icon with one image

  GdkPixbuf* png = load(machine.host(L"C:\\d\\Game.png"));
  GdkPixbuf* ico = load(machine.host(L"C:\\d\\Game.ico"));
  ASSERT_NE(ico, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(ico), 48);
  ASSERT_EQ(gdk_pixbuf_get_height(ico), 32);
  for (int y : {0, 5, 31})
    for (int x : {0, 1, 20, 47}) {
      const guchar* a = gdk_pixbuf_read_pixels(png) + y * gdk_pixbuf_get_rowstride(png) + x * 4;
      const guchar* b = gdk_pixbuf_read_pixels(ico) + y * gdk_pixbuf_get_rowstride(ico) + x * 4;
      // Alpha is compared at every sample, including the clear top-left pixel. Colour is compared
      // only where the source is not fully clear, since a clear pixel's colour need not survive.
      EXPECT_EQ(b[3], a[3]) << x << "," << y;
      if (a[3] != 0) EXPECT_EQ(std::vector<int>(b, b + 3), std::vector<int>(a, a + 3)) << x << "," << y;
    }
  g_object_unref(png);
  g_object_unref(ico);
}

// A 600 x 300 image is scaled to fit within 256 pixels with its 2:1 ratio kept, giving 256 x 128.
TEST(IconFile, LargeImagesAreScaledToFitAnIcon) {
  TestMachine machine;
  machine.writeFile(L"C:\\d\\x", "");
  writePng(machine.host(L"C:\\d\\big.png"), 600, 300);
  ASSERT_TRUE(convertImageToIcon(L"C:\\d\\big.png", L"C:\\d\\big.ico"));
  GdkPixbuf* ico = load(machine.host(L"C:\\d\\big.ico"));
  ASSERT_NE(ico, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(ico), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(ico), 128);
  g_object_unref(ico);
}

TEST(IconFile, UnreadableImageWritesNothing) {
  TestMachine machine;
  // HTML text under a .png name cannot be decoded, and a missing file cannot be read. Both must
  // fail without creating the .ico.
  machine.writeFile(L"C:\\d\\bad.png", "<html>not found</html>");
  EXPECT_FALSE(convertImageToIcon(L"C:\\d\\bad.png", L"C:\\d\\bad.ico"));
  EXPECT_FALSE(convertImageToIcon(L"C:\\d\\missing.png", L"C:\\d\\missing.ico"));
  EXPECT_TRUE(machine.readFile(L"C:\\d\\bad.ico").empty());
}
