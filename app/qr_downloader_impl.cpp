#include "app/qr_downloader_impl.h"

#include "app/qr_downloader_model.h"
#include "telemetry/events.h"
#include "utility/log.h"
#include "utility/ufile.h"

bool QrDownloaderImpl::entrance() {
  if (QrDownloaderModel::instance().popupExistPwnd()) {
    writeLog("QrDownloaderImpl::entrance", __LINE__, L"It's exist");
    return false;
  }
  writeLog("QrDownloaderImpl::entrance", __LINE__, L"player path is %s", utility::ufile::getExeDir().c_str());
  showMainFrame();
  // The window-message endpoint is opened here once the IPC transport exists.
  events::raise(events::kStartDownload);
  return true;
}
