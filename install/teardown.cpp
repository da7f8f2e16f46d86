/*
 * Keeps one running copy of the program and cleans up at its end. popupExistingInstance either
 * takes the instance mutex or asks the copy holding it to come forward. bindEndpointToInstance and
 * releaseInstance hand the endpoint's close action between threads under g_endpointLock.
 * deleteDownloadedInstaller removes the installer file when it is there.
 */
#include "install/teardown.h"

#include <mutex>

#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/window_ipc.h"

bool popupExistingInstance(utility::usystem::MutexHandle& instanceMutex) {
  utility::usystem::MutexHandle handle = utility::usystem::createMutex(kInstanceId, false, true);
  if (handle) {
    instanceMutex = std::move(handle);
    writeLog("QrDownloaderModel::popupExistPwnd", __LINE__, L"CCmdLine::popupExistPwnd not exist");
    return false;
  }
  // The mutex exists (or could not be made): ask the running copy to come forward.
  utility::WindowIPC ipc;
  ipc.open(kInstanceId);
  ipc.post(kBringToFrontMessage, 0, 0);
  writeLog("QrDownloaderModel::popupExistPwnd", __LINE__, L"QrDownloaderModel::popupExistPwnd exist");
  return true;
}

namespace {
std::mutex g_endpointLock;
std::function<void()> g_closeEndpoint;
}  // namespace

void bindEndpointToInstance(std::function<void()> closeEndpoint) {
  std::lock_guard<std::mutex> lock(g_endpointLock);
  g_closeEndpoint = std::move(closeEndpoint);
}

void releaseInstance(utility::usystem::MutexHandle& instanceMutex) {
  std::function<void()> closeEndpoint;
  {
    std::lock_guard<std::mutex> lock(g_endpointLock);
    // The action is moved out under the lock and run after the lock is released, so it may call
    // bindEndpointToInstance without blocking. Assigning nullptr leaves the slot empty whatever
    // the moved-from function holds.
    closeEndpoint = std::move(g_closeEndpoint);
    g_closeEndpoint = nullptr;
  }
  if (closeEndpoint) {
    closeEndpoint();
    writeLog("QrDownloaderModel::clear", __LINE__, L"window-message endpoint closed before the instance mutex");
  }
  // The mutex is closed even when no endpoint was registered.
  instanceMutex.close();
}

void deleteDownloadedInstaller(const std::wstring& installerFile) {
  writeLog("QrDownloaderModel::clear", __LINE__, L"need delete file:%s", installerFile.c_str());
  if (!utility::ufile::fileExists(installerFile)) return;
  writeLog("QrDownloaderModel::clear", __LINE__, L"delete file");
  utility::ufile::removeFile(installerFile);
  writeLog("QrDownloaderModel::clear", __LINE__, L"delete file end");
}
