/*
 * Runs the full-installer failure box. Retry sets retry_ and closes, the browser button leaves the
 * box open, and Cancel closes it and posts quit; the owner learns the choice only after the window
 * is gone.
 */
#include "ui/downloader_error_box.h"

#include "ui/message_box.h"
#include "ui/web_addresses.h"
#include "utility/log.h"
#include "utility/usystem.h"

DownloaderErrorBox::DownloaderErrorBox(std::function<void(bool)> result) : result_(std::move(result)) {}

void DownloaderErrorBox::InitWindow() {
  BindNotify(L"tryBtn", L"click", [this](toolkit::TNotifyUI&) {
    retry_ = 1;
    Close();
  });
  BindNotify(L"browserBtn", L"click", [](toolkit::TNotifyUI&) {
    std::wstring url = web::fixedFullInstaller();
    writeLog("DownloaderErrorBox::browserBtn", __LINE__, L"open %s", url.c_str());
    utility::usystem::openUrl(url);
  });
  BindNotify(L"btnCancel", L"click", [this](toolkit::TNotifyUI&) {
    Close();
    msg::postQuitMessage();
  });
}

void DownloaderErrorBox::OnFinalMessage(toolkit::HWND) {
  // result_ and retry_ are taken out before delete this, since they are destroyed with the object;
  // a box closed other than by Retry reports false.
  std::function<void(bool)> result = std::move(result_);
  bool retry = retry_ != 0;
  delete this;
  if (result) result(retry);
}
