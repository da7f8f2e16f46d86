// Drawing services of the toolkit: decoded images, the image description of the
// layouts ("file='a.png' corner='6,6,6,6'"), fonts by id and the label mark-up
// (colour runs "<c RRGGBB>...</c>", line breaks "<n>").
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace toolkit {

// A decoded image (PNG, JPEG, BMP, ICO, ... through the image codecs), premultiplied ARGB.
class Image {
 public:
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Decodes bytes; none when they are not an image.
  static std::shared_ptr<Image> Decode(const std::string& bytes);
  // Decodes a file of the simulated machine (Windows path).
  static std::shared_ptr<Image> FromFile(const std::wstring& windowsPath);
  // An image of the skin package, decoded once and cached; none when missing or broken.
  static std::shared_ptr<Image> FromSkin(const std::wstring& path);
  static void ClearCache();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The source rectangle resampled to width x height (bilinear).
  std::shared_ptr<Image> Resample(const Rect& source, int width, int height) const;
  // ARGB of one pixel (for tests).
  Color PixelAt(int x, int y) const;
  bool SavePng(const std::string& hostPath) const;

  // Draws the whole image (or source part) scaled into dest.
  void Draw(cairo_t* cr, const Rect& dest) const;
  void Draw(cairo_t* cr, const Rect& dest, const Rect& source) const;
  cairo_surface_t* Surface() const { return surface_; }

 private:
  explicit Image(cairo_surface_t* surface);
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// A parsed image description of a layout.
struct ImageSpec {
  std::wstring file;
  Rect corner;       // 9-slice borders in source pixels
  Rect source;       // empty = whole image
  Rect dest;         // relative to the control; empty = the whole control
  bool hasDest = false;
  int fade = 255;
  static ImageSpec Parse(const std::wstring& description);
};

// Loads the image a description names: skin package first, then a disk file
// when the name is a full Windows path. None when neither works.
std::shared_ptr<Image> LoadImage(const std::wstring& file);
// Draws a description into rect (9-slice when corners are given). False when the
// image cannot be loaded.
bool DrawImage(cairo_t* cr, const Rect& rect, const std::wstring& description);

struct FontInfo {
  std::wstring name = L"微软雅黑";
  int size = 12;  // pixel height of the em box
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

// The fonts of one window: a default font and fonts by id.
class FontTable {
 public:
  void SetDefault(const FontInfo& font) { default_ = font; }
  void Add(int id, const FontInfo& font) { fonts_[id] = font; }
  // The font of an id; the default font for -1 or an unknown id.
  const FontInfo& Get(int id) const;

 private:
  FontInfo default_;
  std::map<int, FontInfo> fonts_;
};

// One run of the label mark-up.
struct TextRun {
  std::wstring text;  // "\n" for a line break
  bool hasColor = false;
  Color color = 0;
};
std::vector<TextRun> ParseMarkup(const std::wstring& text);
// The text without mark-up ("<n>" becomes a line break).
std::wstring StripMarkup(const std::wstring& text);

enum TextAlign : unsigned {
  kAlignLeft = 0,
  kAlignCenter = 1,
  kAlignRight = 2,
  kAlignTop = 0,
  kAlignVCenter = 4,
  kAlignBottom = 8,
  kTextSingleLine = 16,
  kTextEndEllipsis = 32,
};

// Draws mark-up text in rect with the default colour and alignment flags.
void DrawText(cairo_t* cr, const Rect& rect, const std::wstring& text, const FontInfo& font,
              Color color, unsigned align);
// Where DrawText puts the characters [start, start + length) of the text (counted
// without mark-up, "<n>" being one character): one rectangle per laid-out line the
// range touches, each as high as its line, clipped to rect. Empty when nothing of
// the range is drawn.
std::vector<Rect> TextRangeRects(const Rect& rect, const std::wstring& text, const FontInfo& font, unsigned align,
                                 std::size_t start, std::size_t length);
// The lines DrawText makes of the text in rect (mark-up removed), top to bottom.
std::vector<std::wstring> TextLines(const Rect& rect, const std::wstring& text, const FontInfo& font, unsigned align);
// Width and height of the text in one line (mark-up removed).
Size MeasureText(const FontInfo& font, const std::wstring& text);
// Characters of the text that the font (with its fallbacks) draws as missing-glyph boxes.
int CountMissingGlyphs(const FontInfo& font, const std::wstring& text);

void FillRect(cairo_t* cr, const Rect& rect, Color color, int round = 0);
void StrokeRect(cairo_t* cr, const Rect& rect, Color color, int width, int round = 0);

}  // namespace toolkit
