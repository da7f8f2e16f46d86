/*
 * Draws images, text and rectangles onto cairo contexts. Images are decoded through gdk-pixbuf
 * into premultiplied ARGB32 surfaces. Skin images are cached by path until ClearCache; disk images
 * are read anew on each call. Image descriptions are parsed into an ImageSpec and drawn whole or
 * as nine slices, optionally faded. Text passes through ParseMarkup into a Pango layout whose
 * colour runs become attributes, and placeText does the wrapping and alignment shared by DrawText
 * and the measuring functions, which lay text out on a private 1x1 surface so they need no target
 * context.
 */
#include "toolkit/render.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "toolkit/toolkit.h"
#include "utility/codec.h"

namespace toolkit {

namespace {

// Process-wide skin image cache keyed by the path exactly as given; the map is allocated once and
// never freed, so it stays usable during static destruction.
std::map<std::wstring, std::shared_ptr<Image>>& skinCache() {
  static auto* cache = new std::map<std::wstring, std::shared_ptr<Image>>();
  return *cache;
}

// Color is 0xAARRGGBB: 0x80FF0000 gives red 1.0, green 0, blue 0 and alpha 128/255, about 0.5.
void setColor(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        ((c >> 24) & 0xFF) / 255.0);
}

// round is the corner diameter, so each corner is a quarter circle of radius round/2, drawn
// clockwise from the top right; round 8 gives corners of radius 4, and round <= 0 gives a plain
// rectangle.
void roundedPath(cairo_t* cr, const Rect& r, int round) {
  if (round <= 0) {
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    return;
  }
  double rad = round / 2.0;
  double x = r.left, y = r.top, w = r.width(), h = r.height();
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - rad, y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, x + w - rad, y + h - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, x + rad, y + h - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, x + rad, y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Finds key=value where the key starts the text or follows a space or tab, so "fade=" inside
// "xfade=" is not taken. A quoted value runs to the matching quote, or to the end when unclosed;
// an unquoted one runs to the next space. For "file='a.png' fade=128" and key fade it returns
// "128"; an absent key gives an empty string.
std::wstring attributeValue(const std::wstring& description, const std::wstring& key) {
  std::size_t pos = 0;
  while ((pos = description.find(key + L"=", pos)) != std::wstring::npos) {
    // A match preceded by another character is part of a longer key, so the search goes on past
    // it.
    if (pos > 0 && description[pos - 1] != L' ' && description[pos - 1] != L'\t') {
      pos += key.size();
      continue;
    }
    std::size_t v = pos + key.size() + 1;
    if (v < description.size() && (description[v] == L'\'' || description[v] == L'"')) {
      std::size_t close = description.find(description[v], v + 1);
      if (close == std::wstring::npos) return description.substr(v + 1);
      return description.substr(v + 1, close - v - 1);
    }
    std::size_t end = description.find(L' ', v);
    return description.substr(v, end == std::wstring::npos ? std::wstring::npos : end - v);
  }
  return std::wstring();
}

// True for a drive path such as "C:\a.png" (at least three characters with a colon second) or a
// UNC path starting with two backslashes; every other name is a skin package path.
bool isDiskPath(const std::wstring& file) {
  return (file.size() > 2 && file[1] == L':') || (file.size() > 1 && file[0] == L'\\' && file[1] == L'\\');
}

PangoFontDescription* makeFont(const FontInfo& font) {
  PangoFontDescription* desc = pango_font_description_new();
  // Fontconfig picks the first installed family; the CJK font stands in for a
  // missing Windows font and covers Chinese glyphs either way.
  std::string families = utility::wideToUtf8(font.name) + ",WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif";
  pango_font_description_set_family(desc, families.c_str());
  // A non-positive size falls back to 12, and the absolute size makes it a pixel height rather
  // than points.
  pango_font_description_set_absolute_size(desc, (font.size > 0 ? font.size : 12) * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return desc;
}

// Builds a layout of the text with mark-up removed; each coloured run gets a foreground attribute
// over its UTF-8 byte range, and the font's underline covers the whole text. The caller owns the
// returned layout and must unref it.
PangoLayout* makeLayout(cairo_t* cr, const std::wstring& text, const FontInfo& font, Color color) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = makeFont(font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);

  std::string utf8;
  PangoAttrList* attrs = pango_attr_list_new();
  if (font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  for (const TextRun& run : ParseMarkup(text)) {
    // Pango attribute indices are UTF-8 byte offsets, so run bounds come from the growing UTF-8
    // string rather than from character counts.
    std::size_t start = utf8.size();
    utf8 += utility::wideToUtf8(run.text);
    if (run.hasColor) {
      Color c = run.color;
      // Pango colours use 16 bits per channel: multiplying by 257 maps 0xFF to 0xFFFF and 0x80 to
      // 0x8080.
      PangoAttribute* a = pango_attr_foreground_new(((c >> 16) & 0xFF) * 257, ((c >> 8) & 0xFF) * 257,
                                                    (c & 0xFF) * 257);
      a->start_index = static_cast<guint>(start);
      a->end_index = static_cast<guint>(utf8.size());
      pango_attr_list_insert(attrs, a);
    }
  }
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  (void)color;
  return layout;
}

// One shared 1x1 context, made on first use and never freed, which this file uses only to lay out
// and measure text; nothing is drawn into it.
cairo_t* measureContext() {
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  static cairo_t* cr = cairo_create(surface);
  return cr;
}

}  // namespace

// ---- Image ----

Image::Image(cairo_surface_t* surface)
    : surface_(surface),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)) {}

// The image owns its surface; Decode and Resample each hand the constructor a newly created one.
Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

// Feeds all bytes to a gdk-pixbuf loader, which picks the format from the data, then copies the
// pixels into a new ARGB32 cairo surface. Empty or undecodable input gives null.
std::shared_ptr<Image> Image::Decode(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Closing finishes decoding and runs even when the write failed; both must succeed for a pixbuf
  // to be used.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return nullptr;
  }
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  int srcStride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  unsigned char* dst = cairo_image_surface_get_data(surface);
  int dstStride = cairo_image_surface_get_stride(surface);
  // Flushes pending cairo work before the pixel memory is written directly.
  cairo_surface_flush(surface);
  for (int y = 0; y < h; ++y) {
    const guchar* s = src + y * srcStride;
    std::uint32_t* d = reinterpret_cast<std::uint32_t*>(dst + y * dstStride);
    // Pixbuf rows hold RGB or RGBA bytes, while cairo wants native 32-bit words with premultiplied
    // colour. For example, RGBA (255, 128, 0, 128) becomes a=128, r=128, g=64, b=0, stored as
    // 0x80804000.
    for (int x = 0; x < w; ++x, s += channels) {
      unsigned a = alpha ? s[3] : 255;
      unsigned r = s[0] * a / 255, g = s[1] * a / 255, b = s[2] * a / 255;
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Tells cairo that its pixel data was changed outside its drawing calls.
  cairo_surface_mark_dirty(surface);
  g_object_unref(loader);
  return std::shared_ptr<Image>(new Image(surface));
}

// Reads at most 256 MiB; larger, unmapped or unreadable files give null.
std::shared_ptr<Image> Image::FromFile(const std::wstring& windowsPath) {
  std::string bytes;
  if (!ReadDiskFile(windowsPath, bytes, 256u << 20)) return nullptr;
  return Decode(bytes);
}

// Only successful decodes are cached, so a missing or broken skin file is tried again on every
// call; the returned pointer is shared with the cache.
std::shared_ptr<Image> Image::FromSkin(const std::wstring& path) {
  auto& cache = skinCache();
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  std::string bytes;
  std::shared_ptr<Image> image;
  if (ReadSkinFile(path, bytes)) image = Decode(bytes);
  if (image) cache[path] = image;
  return image;
}

void Image::ClearCache() { skinCache().clear(); }

// Paints the source rectangle scaled into a new width x height surface; a 40x20 source into 20x10
// scales by 0.5. PAD extension repeats edge pixels, so filtering does not blend in transparency at
// the borders. A non-positive size or an empty source gives null.
std::shared_ptr<Image> Image::Resample(const Rect& source, int width, int height) const {
  if (width <= 0 || height <= 0 || source.empty()) return nullptr;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, static_cast<double>(width) / source.width(), static_cast<double>(height) / source.height());
  cairo_set_source_surface(cr, surface_, -source.left, -source.top);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, source.width(), source.height());
  cairo_fill(cr);
  cairo_destroy(cr);
  return std::shared_ptr<Image>(new Image(out));
}

// Returns the raw premultiplied pixel word, or 0 outside the image; the flush makes pending
// drawing visible in memory first.
Color Image::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
}

bool Image::SavePng(const std::string& hostPath) const {
  return cairo_surface_write_to_png(surface_, hostPath.c_str()) == CAIRO_STATUS_SUCCESS;
}

void Image::Draw(cairo_t* cr, const Rect& dest) const { Draw(cr, dest, Rect{0, 0, width_, height_}); }

// Clips to dest, then maps source onto it: translate to dest's corner, scale by the dest/source
// size ratio, and offset the surface by the source origin, so source.left,source.top lands on
// dest.left,dest.top. The second clip limits the paint to the mapped source rectangle, and
// save/restore leaves the caller's context unchanged.
void Image::Draw(cairo_t* cr, const Rect& dest, const Rect& source) const {
  if (dest.empty() || source.empty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, dest.left, dest.top, dest.width(), dest.height());
  cairo_clip(cr);
  cairo_translate(cr, dest.left, dest.top);
  cairo_scale(cr, static_cast<double>(dest.width()) / source.width(),
              static_cast<double>(dest.height()) / source.height());
  cairo_set_source_surface(cr, surface_, -source.left, -source.top);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, source.width(), source.height());
  cairo_clip(cr);
  cairo_paint(cr);
  cairo_restore(cr);
}

// ---- image descriptions ----

ImageSpec ImageSpec::Parse(const std::wstring& description) {
  // A description without "file=" is taken as a bare file name, using the whole image with no
  // corners, dest or fade. Otherwise each attribute is read on its own: rectangles go through
  // parseRect and fade through wcstol, so "fade=128" draws at about half opacity.
  ImageSpec spec;
  if (description.find(L"file=") == std::wstring::npos) {
    spec.file = description;
    return spec;
  }
  spec.file = attributeValue(description, L"file");
  std::wstring v = attributeValue(description, L"corner");
  if (!v.empty()) spec.corner = parseRect(v);
  v = attributeValue(description, L"source");
  if (!v.empty()) spec.source = parseRect(v);
  v = attributeValue(description, L"dest");
  if (!v.empty()) {
    spec.dest = parseRect(v);
    spec.hasDest = true;
  }
  v = attributeValue(description, L"fade");
  if (!v.empty()) spec.fade = std::wcstol(v.c_str(), nullptr, 10);
  return spec;
}

// Full Windows or UNC paths are read from disk; any other name goes through FromSkin, meaning the
// skin archive and then the resource folder.
std::shared_ptr<Image> LoadImage(const std::wstring& file) {
  if (file.empty()) return nullptr;
  if (isDiskPath(file)) return Image::FromFile(file);
  return Image::FromSkin(file);
}

// Picks the source rectangle (the whole image by default) and the destination (rect, or dest
// offset from rect's corner), then draws plainly or as nine slices. A fade below 255 draws into a
// group first and paints it with alpha fade/255, so the slices fade as one picture rather than
// each on its own.
bool DrawImage(cairo_t* cr, const Rect& rect, const std::wstring& description) {
  if (description.empty()) return false;
  ImageSpec spec = ImageSpec::Parse(description);
  std::shared_ptr<Image> image = LoadImage(spec.file);
  if (!image) return false;
  Rect src = spec.source.empty() ? Rect{0, 0, image->Width(), image->Height()} : spec.source;
  Rect dst = rect;
  if (spec.hasDest) {
    // dest is relative to rect: dest 10,5,50,25 in a rect at 100,200 gives 110,205,150,225.
    dst = Rect{rect.left + spec.dest.left, rect.top + spec.dest.top, rect.left + spec.dest.right,
               rect.top + spec.dest.bottom};
  }
  cairo_save(cr);
  if (spec.fade < 255) {
    cairo_push_group(cr);
  }
  const Rect& c = spec.corner;
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    image->Draw(cr, dst, src);
  } else {
    // Nine pieces: corners keep their size, edges stretch one way, the middle both.
    int sx[4] = {src.left, src.left + c.left, src.right - c.right, src.right};
    int sy[4] = {src.top, src.top + c.top, src.bottom - c.bottom, src.bottom};
    // With a 30x30 source, corners 6,6,6,6 and a 100-wide destination at 0, the source columns are
    // 0,6,24,30 and the destination columns 0,6,94,100, so the middle column stretches from 18 to
    // 88 pixels.
    int dx[4] = {dst.left, dst.left + c.left, dst.right - c.right, dst.right};
    int dy[4] = {dst.top, dst.top + c.top, dst.bottom - c.bottom, dst.bottom};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        Rect s{sx[col], sy[row], sx[col + 1], sy[row + 1]};
        Rect d{dx[col], dy[row], dx[col + 1], dy[row + 1]};
        // Slices that Rect::empty reports, such as a side whose corner size is 0, are skipped.
        if (!s.empty() && !d.empty()) image->Draw(cr, d, s);
      }
    }
  }
  if (spec.fade < 255) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, spec.fade / 255.0);
  }
  cairo_restore(cr);
  return true;
}

// ---- fonts and text ----

const FontInfo& FontTable::Get(int id) const {
  // Any id not added with Add returns the default font.
  auto it = fonts_.find(id);
  return it == fonts_.end() ? default_ : it->second;
}

// Splits the text into runs in one pass: "<n>" becomes its own "\n" run, "<c " plus a colour that
// parseColor accepts starts a coloured run, and "</c>" or "<c>" ends it. Unrecognised tags, and a
// '<' with no later '>', stay in the text as written. For "a<c FF0000>b</c>c" the runs are a, b
// (coloured) and c.
std::vector<TextRun> ParseMarkup(const std::wstring& text) {
  std::vector<TextRun> runs;
  bool colored = false;
  Color color = 0;
  std::wstring current;
  // Emits the collected characters as one run in the current colour; nothing is emitted when
  // nothing was collected, so adjacent tags make no empty runs.
  auto flush = [&]() {
    if (current.empty()) return;
    runs.push_back(TextRun{current, colored, color});
    current.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == L'<') {
      std::size_t close = text.find(L'>', i);
      if (close != std::wstring::npos) {
        std::wstring tag = text.substr(i + 1, close - i - 1);
        if (tag == L"n") {
          flush();
          runs.push_back(TextRun{L"\n", false, 0});
          i = close + 1;
          continue;
        }
        if (tag == L"/c" || tag == L"c") {  // "<c>" also ends a run
          flush();
          colored = false;
          i = close + 1;
          continue;
        }
        Color c;
        if (tag.size() > 2 && tag[0] == L'c' && tag[1] == L' ' && parseColor(tag.substr(2), c)) {
          flush();
          colored = true;
          color = c;
          i = close + 1;
          continue;
        }
      }
    }
    // An ordinary character, or a '<' that did not open a recognised tag.
    current += text[i++];
  }
  flush();
  return runs;
}

std::wstring StripMarkup(const std::wstring& text) {
  std::wstring out;
  // Each "<n>" yields a one-character run, so indexes into this result count a break as one
  // character, as TextRangeRects expects.
  for (const TextRun& run : ParseMarkup(text)) out += run.text;
  return out;
}

namespace {

// The layout DrawText shows, and where its top left corner goes.
struct PlacedLayout {
  PangoLayout* layout = nullptr;
  double x = 0, y = 0;
};

// Multi-line text wraps at words (breaking long words between characters) to rect's width, and
// Pango aligns each line. Single-line text without ellipsis gets no width, so it never wraps and
// is aligned by hand from its measured width; with the ellipsis flag it keeps the width and is cut
// off at the end. The caller owns the returned layout.
PlacedLayout placeText(cairo_t* cr, const Rect& rect, const std::wstring& text, const FontInfo& font, Color color,
                       unsigned align) {
  PlacedLayout placed;
  PangoLayout* layout = makeLayout(cr, text, font, color);
  pango_layout_set_width(layout, rect.width() * PANGO_SCALE);
  if (align & kTextSingleLine) {
    pango_layout_set_ellipsize(layout, (align & kTextEndEllipsis) ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    if (!(align & kTextEndEllipsis)) pango_layout_set_width(layout, -1);
  } else {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  PangoAlignment pa = PANGO_ALIGN_LEFT;
  if (align & kAlignCenter) pa = PANGO_ALIGN_CENTER;
  else if (align & kAlignRight) pa = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout, pa);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  double x = rect.left, y = rect.top;
  if (pango_layout_get_width(layout) < 0) {  // unwrapped single line: align by hand
    // A 60-pixel line centred in a rect from 10 to 110 starts at 10 + (100 - 60) / 2 = 30.
    if (align & kAlignCenter) x = rect.left + (rect.width() - w) / 2.0;
    else if (align & kAlignRight) x = rect.right - w;
  }
  if (align & kAlignVCenter) y = rect.top + (rect.height() - h) / 2.0;
  else if (align & kAlignBottom) y = rect.bottom - h;
  placed.layout = layout;
  // Whole-pixel origins are shared by DrawText and the measuring functions, so their rectangles
  // line up with the drawn text.
  placed.x = std::floor(x);
  placed.y = std::floor(y);
  return placed;
}

// Byte offset in the layout's UTF-8 text of character index (of the text without mark-up).
int byteIndex(const std::wstring& plain, std::size_t index) {
  // Clamped to the text's end, so an index past it gives the byte length of the whole text. For
  // plain "aé b", index 2 gives 3, since é takes two UTF-8 bytes.
  index = std::min(index, plain.size());
  return static_cast<int>(utility::wideToUtf8(plain.substr(0, index)).size());
}

}  // namespace

void DrawText(cairo_t* cr, const Rect& rect, const std::wstring& text, const FontInfo& font, Color color,
              unsigned align) {
  if (text.empty() || rect.empty()) return;
  PlacedLayout placed = placeText(cr, rect, text, font, color, align);
  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr);
  // This colour is the cairo source and applies to every run without a colour attribute of its
  // own.
  setColor(cr, color);
  cairo_move_to(cr, placed.x, placed.y);
  pango_cairo_show_layout(cr, placed.layout);
  cairo_restore(cr);
  g_object_unref(placed.layout);
}

// Lays out the text as DrawText would and turns the character range into UTF-8 byte offsets of the
// mark-up-free text. It then walks the layout line by line: Pango gives the horizontal spans of
// the overlap (more than one when mixed-direction text splits it), the line's logical extents give
// the height, and spans are shifted by the placed origin.
std::vector<Rect> TextRangeRects(const Rect& rect, const std::wstring& text, const FontInfo& font, unsigned align,
                                 std::size_t start, std::size_t length) {
  std::vector<Rect> rects;
  if (text.empty() || rect.empty() || length == 0) return rects;
  const std::wstring plain = StripMarkup(text);
  // A start at or past the end selects nothing; a length running past the end is clamped by
  // byteIndex.
  if (start >= plain.size()) return rects;
  PlacedLayout placed = placeText(measureContext(), rect, text, font, 0, align);
  const int first = byteIndex(plain, start), last = byteIndex(plain, start + length);
  PangoLayoutIter* iter = pango_layout_get_iter(placed.layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    // Clamps the byte range to this line: a line holding bytes 10 to 20 and a range of 15 to 30
    // keep 15 to 20. Lines outside the range give from >= to, and continue still advances to the
    // next line through the loop condition.
    int from = std::max(first, line->start_index), to = std::min(last, line->start_index + line->length);
    if (from >= to) continue;
    int* ranges = nullptr;
    int count = 0;
    pango_layout_line_get_x_ranges(line, from, to, &ranges, &count);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    for (int i = 0; i < count; ++i) {
      // Pango units are rounded outward (floor at the start, ceil at the end) so the rectangle
      // covers partly touched pixels.
      Rect r{static_cast<int>(std::floor(placed.x + PANGO_PIXELS_FLOOR(ranges[2 * i]))),
             static_cast<int>(std::floor(placed.y + PANGO_PIXELS_FLOOR(logical.y))),
             static_cast<int>(std::ceil(placed.x + PANGO_PIXELS_CEIL(ranges[2 * i + 1]))),
             static_cast<int>(std::ceil(placed.y + PANGO_PIXELS_CEIL(logical.y + logical.height)))};
      // What the label's rectangle clips is not drawn.
      r.left = std::max(r.left, rect.left);
      r.top = std::max(r.top, rect.top);
      r.right = std::min(r.right, rect.right);
      r.bottom = std::min(r.bottom, rect.bottom);
      if (!r.empty()) rects.push_back(r);
    }
    g_free(ranges);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  g_object_unref(placed.layout);
  return rects;
}

// Returns each line as Pango broke it with DrawText's wrapping, cutting byte slices out of the
// layout's UTF-8 text and converting them back to wide strings.
std::vector<std::wstring> TextLines(const Rect& rect, const std::wstring& text, const FontInfo& font, unsigned align) {
  std::vector<std::wstring> lines;
  if (text.empty() || rect.empty()) return lines;
  PlacedLayout placed = placeText(measureContext(), rect, text, font, 0, align);
  const char* utf8 = pango_layout_get_text(placed.layout);
  for (GSList* l = pango_layout_get_lines_readonly(placed.layout); l != nullptr; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    lines.push_back(utility::utf8ToWide(std::string(utf8 + line->start_index, line->length)));
  }
  g_object_unref(placed.layout);
  return lines;
}

// Line breaks, including those from "<n>", become spaces, and the layout has no width limit, so
// the result is the size of the text set on one line.
Size MeasureText(const FontInfo& font, const std::wstring& text) {
  cairo_t* cr = measureContext();
  std::wstring oneLine;
  for (wchar_t c : StripMarkup(text)) oneLine += (c == L'\n' ? L' ' : c);
  PangoLayout* layout = makeLayout(cr, oneLine, font, 0);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return Size{w, h};
}

// Counts glyphs that no family in the font's fallback list could supply; mark-up is parsed first,
// so tags are not counted.
int CountMissingGlyphs(const FontInfo& font, const std::wstring& text) {
  PangoLayout* layout = makeLayout(measureContext(), text, font, 0);
  int missing = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  return missing;
}

// Fills rect, with rounded corners when round > 0; an empty rect draws nothing.
void FillRect(cairo_t* cr, const Rect& rect, Color color, int round) {
  if (rect.empty()) return;
  cairo_save(cr);
  setColor(cr, color);
  roundedPath(cr, rect, round);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Cairo strokes along the centre of the path, so the path is inset by half the line width to keep
// the border inside rect: a 10x10 rect with width 2 strokes from 1,1 to 9,9. The rounded case gets
// the same inset by translating by half and shortening right and bottom by a full width.
void StrokeRect(cairo_t* cr, const Rect& rect, Color color, int width, int round) {
  if (rect.empty() || width <= 0) return;
  cairo_save(cr);
  setColor(cr, color);
  cairo_set_line_width(cr, width);
  Rect inner{rect.left, rect.top, rect.right, rect.bottom};
  double half = width / 2.0;
  if (round > 0) {
    cairo_translate(cr, half, half);
    inner.right -= width;
    inner.bottom -= width;
    roundedPath(cr, inner, round);
  } else {
    cairo_rectangle(cr, rect.left + half, rect.top + half, rect.width() - width, rect.height() - width);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace toolkit
