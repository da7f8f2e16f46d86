// Draws every image of the skin package with Cairo. Run at build time:
//   generate_images <output folder>
// Paths below are the package paths the layouts and the code use.
#include <cairo.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// The output folder from the command line; save places every image under it.
std::string g_out;

// Calls mkdir on each prefix ending at a "/" and on the whole path, so "out/common" makes "out/"
// and then "out/common". It returns true in every case; only the PNG write in save reports
// failure.
bool makeDirs(const std::string& path) {
  std::string partial;
  for (std::size_t i = 0; i < path.size(); ++i) {
    partial += path[i];
    if (path[i] == '/' || i + 1 == path.size()) mkdir(partial.c_str(), 0755);
  }
  return true;
}

// Draws into a w x h ARGB32 surface, creates the file's folder and writes a PNG. It returns false,
// with a message on stderr, only when the write fails.
bool save(const std::string& name, int w, int h, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  std::string path = g_out + "/" + name;
  // For "bg.png" the last "/" is the one added above, so the folder made is the output folder
  // itself; for "common9/btn_sure_normal.png" it is "<out>/common9".
  makeDirs(path.substr(0, path.rfind('/')));
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) std::fprintf(stderr, "generate_images: cannot write %s\n", path.c_str());
  return ok;
}

// rgb is 0xRRGGBB and each byte becomes a 0-1 channel, so 0x2f80ed gives about 0.18, 0.50 and
// 0.93.
void rgba(cairo_t* cr, unsigned rgb, double a = 1.0) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0, a);
}

// Four quarter-circle arcs, clockwise from the top right corner, joined by the straight edges
// cairo_arc adds. An r equal to half the height, as in the 16 x 8 progress images with r 4, gives
// fully round ends.
void roundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void verticalGradient(cairo_t* cr, double y0, double y1, unsigned top, unsigned bottom, double a0 = 1,
                      double a1 = 1) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgba(p, 0, ((top >> 16) & 255) / 255.0, ((top >> 8) & 255) / 255.0,
                                    (top & 255) / 255.0, a0);
  cairo_pattern_add_color_stop_rgba(p, 1, ((bottom >> 16) & 255) / 255.0, ((bottom >> 8) & 255) / 255.0,
                                    (bottom & 255) / 255.0, a1);
  cairo_set_source(cr, p);
  // cairo_set_source keeps its own reference to the pattern, so it can be released here while it
  // stays the source.
  cairo_pattern_destroy(p);
}

// The 640 x 400 window background has three layers: a diagonal three-stop gradient, five radial
// glows that fade to transparent at their radius, and a band over the lower 160 rows that darkens
// from transparent to 35% black.
void background(cairo_t* cr) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 640, 400);
  cairo_pattern_add_color_stop_rgb(p, 0, 0x14 / 255.0, 0x2a / 255.0, 0x5c / 255.0);
  cairo_pattern_add_color_stop_rgb(p, 0.55, 0x23 / 255.0, 0x1f / 255.0, 0x5e / 255.0);
  cairo_pattern_add_color_stop_rgb(p, 1, 0x3a / 255.0, 0x1c / 255.0, 0x5a / 255.0);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  // Soft light discs.
  struct Disc { double x, y, r, a; unsigned c; } discs[] = {
      {90, 60, 140, 0.10, 0x5fa8ff}, {560, 120, 180, 0.08, 0xb27bff}, {330, 140, 110, 0.10, 0x7fd3ff},
      {40, 330, 120, 0.06, 0xffffff}, {600, 360, 90, 0.06, 0x9f8bff}};
  for (const Disc& d : discs) {
    cairo_pattern_t* g = cairo_pattern_create_radial(d.x, d.y, 0, d.x, d.y, d.r);
    cairo_pattern_add_color_stop_rgba(g, 0, ((d.c >> 16) & 255) / 255.0, ((d.c >> 8) & 255) / 255.0,
                                      (d.c & 255) / 255.0, d.a);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
  }
  // A darker band behind the controls.
  verticalGradient(cr, 240, 400, 0x000000, 0x000000, 0.0, 0.35);
  cairo_rectangle(cr, 0, 240, 640, 160);
  cairo_fill(cr);
}

// The icon is laid out on a 96-unit grid and scaled, so size 20 gives a factor of about 0.208. The
// ring runs from 0.28π to 1.72π, which leaves its gap on the right, and the triangle inside points
// right.
void appIcon(cairo_t* cr, double size) {
  double s = size / 96.0;
  cairo_scale(cr, s, s);
  roundRect(cr, 4, 4, 88, 88, 22);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 4, 0, 92);
  cairo_pattern_add_color_stop_rgb(p, 0, 0x4f / 255.0, 0xc3 / 255.0, 0xf7 / 255.0);
  cairo_pattern_add_color_stop_rgb(p, 1, 0x2f / 255.0, 0x5b / 255.0, 0xea / 255.0);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // A "C" ring with a play mark.
  cairo_set_line_width(cr, 9);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  rgba(cr, 0xffffff);
  cairo_arc(cr, 48, 48, 26, M_PI * 0.28, M_PI * 1.72);
  cairo_stroke(cr);
  cairo_move_to(cr, 42, 36);
  cairo_line_to(cr, 60, 48);
  cairo_line_to(cr, 42, 60);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void flatButton(const std::string& name, int w, int h, double radius, unsigned top, unsigned bottom,
                unsigned border = 0, bool withBorder = false) {
  save(name, w, h, [&](cairo_t* cr) {
    // The half-pixel inset puts the 1-pixel border on pixel centres. fill_preserve keeps the path
    // for that stroke; without a border the path is cleared instead.
    roundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
    verticalGradient(cr, 0, h, top, bottom);
    cairo_fill_preserve(cr);
    if (withBorder) {
      rgba(cr, border);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    } else {
      cairo_new_path(cr);
    }
  });
}

// A 28 x 28 title-bar glyph: a cross for close and a horizontal bar otherwise, over a rounded
// background drawn only when bgAlpha is above 0.
void glyphButton(const std::string& name, bool close, double bgAlpha, unsigned glyph = 0xffffff) {
  save(name, 28, 28, [&](cairo_t* cr) {
    // Close images above 0.2 background alpha (the 0.5 hover and 0.7 pushed ones) get a red
    // background and a white glyph, also in the dark variants; minimize images never do.
    bool redHover = close && bgAlpha > 0.2;
    if (bgAlpha > 0) {
      roundRect(cr, 0, 0, 28, 28, 4);
      if (redHover) rgba(cr, 0xe81123, 0.9);
      else rgba(cr, glyph == 0xffffff ? 0xffffff : 0x000000, bgAlpha);
      cairo_fill(cr);
    }
    rgba(cr, redHover ? 0xffffff : glyph);
    cairo_set_line_width(cr, 1.6);
    if (close) {
      cairo_move_to(cr, 9, 9);
      cairo_line_to(cr, 19, 19);
      cairo_move_to(cr, 19, 9);
      cairo_line_to(cr, 9, 19);
    } else {
      cairo_move_to(cr, 8, 14.5);
      cairo_line_to(cr, 20, 14.5);
    }
    cairo_stroke(cr);
  });
}

// A 16 x 16 box: blue with a white tick when checked, otherwise a translucent white fill with a
// brighter outline.
void checkbox(const std::string& name, bool checked) {
  save(name, 16, 16, [&](cairo_t* cr) {
    roundRect(cr, 1, 1, 14, 14, 3);
    if (checked) {
      rgba(cr, 0x2f80ed);
      cairo_fill(cr);
      rgba(cr, 0xffffff);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, 4, 8);
      cairo_line_to(cr, 7, 11);
      cairo_line_to(cr, 12, 5);
      cairo_stroke(cr);
    } else {
      rgba(cr, 0xffffff, 0.15);
      cairo_fill_preserve(cr);
      rgba(cr, 0xffffff, 0.8);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  });
}

// A 48 x 48 disc in the given colour, with a white tick when ok. Otherwise it carries an
// exclamation mark made of a bar from y 12 to 28 and a dot at y 35.5.
void messageIcon(const std::string& name, unsigned color, bool ok) {
  save(name, 48, 48, [&](cairo_t* cr) {
    cairo_arc(cr, 24, 24, 22, 0, 2 * M_PI);
    rgba(cr, color);
    cairo_fill(cr);
    rgba(cr, 0xffffff);
    cairo_set_line_width(cr, 4.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (ok) {
      cairo_move_to(cr, 14, 25);
      cairo_line_to(cr, 21, 32);
      cairo_line_to(cr, 34, 17);
      cairo_stroke(cr);
    } else {
      cairo_move_to(cr, 24, 12);
      cairo_line_to(cr, 24, 28);
      cairo_stroke(cr);
      cairo_arc(cr, 24, 35.5, 2.8, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  });
}

// One of twelve spinner frames, written as loading/<frame>.png, each with twelve spokes 30 degrees
// apart running from radius 10 to 19.
void loadingFrame(int frame) {
  save("loading/" + std::to_string(frame) + ".png", 48, 48, [&](cairo_t* cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 4);
    for (int i = 0; i < 12; ++i) {
      // Adding 12 keeps the left operand non-negative: for frame 1, spoke 11 gives (1 - 1 - 11 +
      // 12) % 12 = 1. The brightest spoke is i = frame - 1, so it moves one step clockwise per
      // frame.
      int age = (frame - 1 - i + 12) % 12;  // 0 = the brightest spoke
      // Spoke 0 points up, since y grows downward, and spoke 3 points right.
      double angle = i * M_PI / 6 - M_PI / 2;
      // Alpha falls by 0.075 per step of age, from 1.0 at age 0 to 0.175 at age 11.
      rgba(cr, 0x2f80ed, 1.0 - age * 0.075);
      cairo_move_to(cr, 24 + 10 * std::cos(angle), 24 + 10 * std::sin(angle));
      cairo_line_to(cr, 24 + 19 * std::cos(angle), 24 + 19 * std::sin(angle));
      cairo_stroke(cr);
    }
  });
}

// The main window sits at (48, 40) inside the shadow window and is 96 pixels
// narrower and higher; the shadow fades out over the margin.
// The main window sits at (48, 40) inside the shadow window, which is 96 pixels
// wider and higher; in this 240 x 240 image the window's place is (48, 40)-(192, 184)
// and the shadow fades out over the margin, a little more below than above.
void shadow() {
  save("common/mainframe_shadow.png", 240, 240, [](cairo_t* cr) {
    const int steps = 40;
    // Forty-one nested rounded rectangles are painted from the outermost inwards. At k 40 the
    // rectangle runs from 8,4 to 232,236 with radius 30; at k 0 it is the window's own rectangle
    // with radius 6. The translucent fills stack, so the shadow darkens toward the window.
    for (int k = steps; k >= 0; --k) {
      double left = 48 - k, top = 40 - k * 0.9, right = 192 + k, bottom = 184 + k * 1.3;
      roundRect(cr, left, top, right - left, bottom - top, 6 + k * 0.6);
      double t = 1.0 - static_cast<double>(k) / steps;
      // The alpha of each fill rises cubically in t, from 0.004 at k 40 to 0.034 at k 0.
      rgba(cr, 0x000000, 0.004 + 0.03 * t * t * t);
      cairo_fill(cr);
    }
  });
  // A plain 120 x 120 rounded fill with no shadow.
  save("common/mainfram_noshadow.png", 120, 120, [](cairo_t* cr) {
    roundRect(cr, 0, 0, 120, 120, 6);
    rgba(cr, 0x1c2750);
    cairo_fill(cr);
  });
}

}  // namespace

// Exits with 2 and a usage line when no output folder is given, with 1 when a save collected in ok
// failed, and with 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: generate_images <output folder>\n");
    return 2;
  }
  g_out = argv[1];
  bool ok = true;
  ok &= save("bg.png", 640, 400, background);
  ok &= save("masklayer.png", 640, 400, [](cairo_t* cr) {
    verticalGradient(cr, 0, 400, 0x000000, 0x000000, 0.15, 0.65);
    cairo_paint(cr);
  });
  ok &= save("icon.png", 96, 96, [](cairo_t* cr) { appIcon(cr, 96); });
  ok &= save("common/logo_small.png", 20, 20, [](cairo_t* cr) { appIcon(cr, 20); });
  ok &= save("logo.png", 48, 48, [](cairo_t* cr) { appIcon(cr, 48); });

  // These helpers call save themselves, so a failed write here shows only as its stderr message.
  glyphButton("common/btn_close_normal.png", true, 0);
  glyphButton("common/btn_close_hover.png", true, 0.5);
  glyphButton("common/btn_close_pushed.png", true, 0.7);
  glyphButton("common/btn_min_normal.png", false, 0);
  glyphButton("common/btn_min_hover.png", false, 0.15);
  glyphButton("common/btn_min_pushed.png", false, 0.3);
  glyphButton("common/btn_close_dark_normal.png", true, 0, 0x8a8f99);
  glyphButton("common/btn_close_dark_hover.png", true, 0.5, 0x8a8f99);
  glyphButton("common/btn_close_dark_pushed.png", true, 0.7, 0x8a8f99);

  flatButton("common9/btn_sure_normal.png", 24, 24, 5, 0x3d8bf2, 0x2f6fe0);
  flatButton("common9/btn_sure_hover.png", 24, 24, 5, 0x5a9ff7, 0x3f82ee);
  flatButton("common9/btn_sure_pushed.png", 24, 24, 5, 0x2a67cf, 0x2257b5);
  flatButton("common9/btn_cancel_normal.png", 24, 24, 5, 0xffffff, 0xf4f5f7, 0xc9ccd3, true);
  flatButton("common9/btn_cancel_hover.png", 24, 24, 5, 0xffffff, 0xffffff, 0x3d8bf2, true);
  flatButton("common9/btn_cancel_pushed.png", 24, 24, 5, 0xeceef2, 0xe3e6eb, 0x2f6fe0, true);
  flatButton("common9/btn_install_normal.png", 48, 44, 8, 0x3f95ff, 0x2a6cf0);
  flatButton("common9/btn_install_hover.png", 48, 44, 8, 0x62a9ff, 0x3c80f7);
  flatButton("common9/btn_install_pushed.png", 48, 44, 8, 0x2a6cf0, 0x1f56c8);
  flatButton("common9/btn_install_disabled.png", 48, 44, 8, 0x8a93a6, 0x717a8d);
  // With withBorder false the border colour 0 is not drawn; top and bottom are both white.
  flatButton("common9/btn_link_hover.png", 24, 24, 4, 0xffffff, 0xffffff, 0, false);

  checkbox("common/checkbox_normal.png", false);
  checkbox("common/checkbox_selected.png", true);

  save("common/progress_bg.png", 16, 8, [](cairo_t* cr) {
    roundRect(cr, 0, 0, 16, 8, 4);
    rgba(cr, 0xffffff, 0.18);
    cairo_fill(cr);
  });
  save("common/progress_fore.png", 16, 8, [](cairo_t* cr) {
    roundRect(cr, 0, 0, 16, 8, 4);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 16, 0);
    cairo_pattern_add_color_stop_rgb(p, 0, 0x4f / 255.0, 0xc3 / 255.0, 0xf7 / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, 0x2f / 255.0, 0x80 / 255.0, 0xed / 255.0);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  });
  save("common/edit_bg.png", 16, 16, [](cairo_t* cr) {
    roundRect(cr, 0.5, 0.5, 15, 15, 3);
    rgba(cr, 0xffffff);
    cairo_fill_preserve(cr);
    rgba(cr, 0xc9ccd3);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  save("common/msgbox_bg.png", 24, 24, [](cairo_t* cr) {
    roundRect(cr, 0.5, 0.5, 23, 23, 6);
    rgba(cr, 0xffffff);
    cairo_fill_preserve(cr);
    rgba(cr, 0xd5d8de);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  save("common/msgbox_shadow.png", 60, 60, [](cairo_t* cr) {
    // Nineteen rectangles offset 2 pixels down, from 60 x 60 at k 18 to 24 x 24 at k 0, each
    // filled with alpha 0.01 + 0.03 t². The stacked fills darken toward the centre.
    for (int k = 18; k >= 0; --k) {
      roundRect(cr, 18 - k, 18 - k + 2, 24 + 2 * k, 24 + 2 * k, 6 + k);
      double t = 1.0 - k / 18.0;
      rgba(cr, 0x000000, 0.01 + 0.03 * t * t);
      cairo_fill(cr);
    }
  });
  messageIcon("common/msg_noice48.png", 0xf5a623, false);
  messageIcon("common/msg_ok48.png", 0x27ae60, true);
  // Frames are numbered 1 to 12, matching the files loading/1.png to loading/12.png.
  for (int frame = 1; frame <= 12; ++frame) loadingFrame(frame);
  shadow();
  return ok ? 0 : 1;
}
