// The one process-wide model of the installer: a thin façade over the components
// that own each concern. Windows talk to the model only through its operations and
// the notification callbacks; each operation delegates to its component.
//
// Fields written by one thread and read by another are guarded by the owning
// component (a mutex or an atomic), never left to the order of events.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "acquire/app_record.h"
#include "utility/task.h"

class QrDownloaderModel {
 public:
  static QrDownloaderModel& instance();

  // The owner key of the model's tasks posted to the UI thread.
  const void* ownerKey() const { return this; }

  // ---- launch parameters (app/qr_downloader_model.cpp) ----
  void init(const wchar_t* commandLine);
  bool popupExistPwnd();
  std::wstring package() const;
  void setPackage(const std::wstring& package);
  std::wstring gameId() const;
  std::wstring openId() const;
  std::wstring installedVersion() const;
  void setInstalledVersion(const std::wstring& version);
  // Reads "Version" under the edition's registry key (created when missing).
  std::wstring readInstalledVersion() const;
  AppList apps() const;
  void setApps(const AppList& apps);
  void appendApp(const AppRecord& record);

  // ---- install location (install/install_location) ----
  void _calcInstallPath();
  // [install-location section]

  // ---- remote configuration (acquire/remote_config) ----
  void _threadGetPlayerUrl();
  // [remote-config section]

  // ---- installer download (acquire/installer_download) ----
  // [installer-download section]

  // ---- installer run, emulator control, game packages (install/) ----
  // [install section]

  // ---- teardown (install/teardown) ----
  void clear();
  // [teardown section]

  // Test support: back to the state before init (launch fields only).
  void resetLaunchStateForTest();

 private:
  QrDownloaderModel() = default;

  mutable std::mutex launchMutex_;
  std::wstring package_;
  std::wstring gameId_;
  std::wstring openId_;
  std::wstring installedVersion_;
  AppList apps_;

  utility::WorkerThread configWorker_;
  // [component members: one per component, each in its own block]
};
