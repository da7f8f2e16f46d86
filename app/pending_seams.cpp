// Seams of the start-up and shutdown order that later pieces fill. Each definition
// here is removed when its component lands; until then the program still builds,
// starts, logs, parses its parameters and shuts down in order.
#include "app/entry.h"
#include "app/qr_downloader_impl.h"
#include "app/qr_downloader_model.h"
#include "utility/log.h"

// Install location: the registry, the desktop shortcut, then the best drive.
void QrDownloaderModel::_calcInstallPath() {}

// Remote configuration: the catalogue and the campaign configuration.
void QrDownloaderModel::_threadGetPlayerUrl() {}

// Single instance: the named mutex and the bring-forward message.
bool QrDownloaderModel::popupExistPwnd() { return false; }

// Teardown: workers stopped, tasks dropped, failed installer deleted.
void QrDownloaderModel::clear() {
  configWorker_.requestStop();
  configWorker_.stop(1000);
  utility::UiDispatcher::cancel(ownerKey());
  writeLog("QrDownloaderModel::clear", __LINE__, L"clear end");
}

// Main window.
void QrDownloaderImpl::showMainFrame() {
  writeLog("QrDownloaderImpl::showMainFrame", __LINE__, L"player, create main window...");
}

// UI toolkit with the skin package.
void initUiToolkit() {}

