/*
 * Shows either a skin image through the base control or, when externalFile is 1, a decoded file.
 * setImage drops both cached images. PaintBkImage then draws the file directly if its size matches
 * the control, and otherwise draws a copy resampled once from the centred band that cropRect
 * picks.
 */
#include "ui/qr_image_control.h"

#include <algorithm>

#include "utility/log.h"

void* QrImageControl::GetInterface(const std::wstring& name) {
  return name == L"QrImageControl" ? this : Control::GetInterface(name);
}

void QrImageControl::setImage(const std::wstring& path) {
  image_.reset();
  scaled_.reset();
  // With externalFile 0 the path goes to the base control's skin image, and no decoded image is
  // kept.
  if (externalFile == 0) {
    SetBkImage(path);
    return;
  }
  image_ = toolkit::Image::FromFile(path);
  // A failed decode is logged and switches back to skin mode, so painting goes through the base
  // control from then on.
  if (!image_) {
    writeLog("QrImageControl::_setBkImage", __LINE__, L"Ximage load png error!  %s", path.c_str());
    externalFile = 0;
  }
  Invalidate();
}

void QrImageControl::DoEvent(toolkit::TEventUI& event) {
  if (event.Type != toolkit::kEventButtonDown && event.Type != toolkit::kEventDblClick) return;
  if (IsVisible() && IsEnabled()) Notify(L"click");
}

toolkit::Rect QrImageControl::cropRect(int imageWidth, int imageHeight, int width, int height) {
  if (imageWidth <= 0 || imageHeight <= 0 || width <= 0 || height <= 0) return toolkit::Rect{};
  // The band keeps the control's aspect ratio at full image width, computed in 64 bits so the
  // product cannot overflow. Example: a 400x600 image in a 200x200 control gives band 400 and top
  // 100, i.e. rows 100 to 500. A 400x300 image clamps the band to 300 with top 0.
  long long band = static_cast<long long>(height) * imageWidth / width;
  int h = static_cast<int>(std::min<long long>(band, imageHeight));
  int top = (imageHeight - h) / 2;
  return toolkit::Rect{0, top, imageWidth, top + h};
}

void QrImageControl::prepareScaled() {
  if (!image_ || scaled_) return;
  int w = pos_.width(), h = pos_.height();
  if (w <= 0 || h <= 0) return;
  if (w == image_->Width() && h == image_->Height()) return;
  scaled_ = image_->Resample(cropRect(image_->Width(), image_->Height(), w, h), w, h);
}

void QrImageControl::PaintBkImage(cairo_t* cr) {
  if (!image_ || externalFile == 0) {
    Control::PaintBkImage(cr);
    return;
  }
  if (pos_.width() == image_->Width() && pos_.height() == image_->Height()) {
    image_->Draw(cr, pos_);
    return;
  }
  prepareScaled();
  // The scaled copy stays until the next setImage, also after a resize.
  if (scaled_) scaled_->Draw(cr, pos_);
}
