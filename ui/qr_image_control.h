// The installer's own control: shows an image file from disk scaled to fill its
// area (a centred full-width band of the image), or the skin image of its layout.
// Layouts use it as the element "QrImageControl".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/control.h"

class QrImageControl : public toolkit::Control {
 public:
  std::wstring GetClass() const override { return L"QrImageControl"; }
  void* GetInterface(const std::wstring& name) override;

  // 1: setImage() decodes a file from disk; 0: it names a skin image.
  std::uint8_t externalFile = 0;

  void setImage(const std::wstring& path);
  // A mouse press or double click sends "click" while visible and enabled.
  void DoEvent(toolkit::TEventUI& event) override;

  // The band of an imageWidth x imageHeight image shown in a width x height control.
  static toolkit::Rect cropRect(int imageWidth, int imageHeight, int width, int height);
  // The decoded file and its scaled copy for the current size (made on first paint).
  const toolkit::Image* image() const { return image_.get(); }
  const toolkit::Image* scaled() const { return scaled_.get(); }
  // Makes the scaled copy when the control's size differs from the image's.
  void prepareScaled();

 protected:
  void PaintBkImage(cairo_t* cr) override;

 private:
  std::shared_ptr<toolkit::Image> image_;
  std::shared_ptr<toolkit::Image> scaled_;
};
