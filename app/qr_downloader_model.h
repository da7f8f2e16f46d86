// The one process-wide model of the installer: a thin façade over the components
// that own each concern. Windows talk to the model only through its operations and
// the notification callbacks; each operation delegates to its component.
//
// Fields written by one thread and read by another are guarded by the owning
// component (a mutex or an atomic), never left to the order of events.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "acquire/app_record.h"
#include "acquire/installer_download.h"
#include "acquire/remote_config.h"
#include "install/emulator_control.h"
#include "install/install_location.h"
#include "install/installer_run.h"
#include "ui/language_texts.h"
#include "utility/usystem.h"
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
  std::wstring installPath() const;
  void setInstallPath(const std::wstring& path);
  bool hasVmsFolder() const;
  std::wstring defaultInstallPath() const;
  bool installDriveIsSsd() const;
  std::wstring existingInstallPath() const;
  // Edition switch: forget the folder, re-read the installed version under the new
  // edition's key, decide the folder again, then take over the catalogue values.
  void reloadEditionState();
  // Copies the 32-bit edition's four catalogue values over the current ones
  // (remote configuration, acquire/).
  void useEdition32CatalogueValues();

  // ---- remote configuration (acquire/remote_config) ----
  void _threadGetPlayerUrl();
  // [remote-config section]
  // Catalogue values and campaign settings: written on the configuration thread,
  // read anywhere (guarded inside RemoteConfig).
  std::wstring playerUrl() const { return remoteConfig_.playerUrl(); }
  std::wstring playerUrlSpare() const { return remoteConfig_.playerUrlSpare(); }
  std::wstring playerVersion() const { return remoteConfig_.playerVersion(); }
  std::wstring playerVersionShow() const { return remoteConfig_.playerVersionShow(); }
  CatalogueValues catalogue32() const { return remoteConfig_.catalogue32(); }
  CampaignSettings campaignSettings() const { return remoteConfig_.campaignSettings(); }
  void _getPackageByOpenID() { remoteConfig_.getPackageByOpenID(); }
  void _initAppInfoForCN(const std::string& text, AppList& apps) { remoteConfig_.initAppInfoForCN(text, apps); }
  void startDownloadPlayerEx() { remoteConfig_.startDownloadPlayerEx(); }
  void retryDefaultUrl() { remoteConfig_.retryDefaultUrl(); }
  std::wstring getBrowserDownloadUrl() const { return remoteConfig_.getBrowserDownloadUrl(); }
  // Teardown: stops the retry timer and ends a running configuration read.
  void stopRemoteConfig() { remoteConfig_.stop(); }
  RemoteConfig& remoteConfig() { return remoteConfig_; }
  // (installation background path, icon path, shortcut name), on the configuration thread.
  LatchedNotification<const std::wstring&, const std::wstring&, const std::wstring&> onCampaignAssets;

  // ---- installer download (acquire/installer_download) ----
  // [installer-download section]
  void realDownloadPlayer() { installerDownload_.realDownloadPlayer(); }
  void _threadDownloadPlayerByIE() { installerDownload_.threadDownloadPlayerByIE(); }
  bool _downloadByUrl(const std::wstring& path) { return installerDownload_.downloadByUrl(path); }
  static bool checkFileSignature(const std::wstring& path) { return ::checkFileSignature(path); }
  bool isInstallPackageIsRight() const { return installerDownload_.isInstallPackageIsRight(); }
  int currentPercent() const { return installerDownload_.currentPercent(); }
  // Teardown: ends the download thread and both resuming downloaders (2000 ms each).
  void stopInstallerDownload() { installerDownload_.stop(); }
  InstallerDownload& installerDownload() { return installerDownload_; }
  // Set by the main window; called on the UI thread (see InstallerDownload).
  Notification<int, int, int> onDownloadProgress;  // percent, received, total
  Notification<> onDownloadSuccess;
  Notification<> onDownloadFail;

  // ---- installer run, emulator control, game packages (install/) ----
  // [install section]
  // Installer run (install/installer_run): installState 0 start, 1 download started,
  // 2 install worker running, 3 good run.
  void installPlayer();  // UI thread; once per program run
  void _threadInstallPlayer();
  int installState() const { return installState_.load(); }
  void setInstallState(int state) { installState_ = state; }
  bool installStarted() const { return installStarted_.load(); }
  // Set by the main window; called on the UI thread after the install worker's run.
  Notification<int> onInstallError;   // the result of install_player (-1, -2, -3)
  Notification<bool> onInstallEnded;  // true after a good run (installState is 3 by then)
  InstallerRun& installerRun() { return installerRun_; }  // test seams (wait, fetcher)

  // Emulator launch and process control (install/emulator_control).
  void runPlayer(const std::wstring& arguments);
  void startEmulatorForLaunch();
  void killMainExe();
  void _threadCheckMainExe(bool unused);
  // Stops the process-watch worker (waiting without limit) and starts the watch again;
  // also the first start by the main window.
  void restartMainExeWatch();
  MainExeWatch& mainExeWatch() { return mainExeWatch_; }  // callbacks and test seams

  // Game packages (install/game_packages): the campaign game's desktop shortcut.
  void createApkShortCut();

  // ---- language texts (ui/language_texts) ----
  // [language section]
  // The language bundle's strings (UI thread only); kept for the life of the model.
  bool loadLanguage(const std::wstring& document) { return languageStrings_.loadLanguage(document); }
  std::wstring languageString(const std::wstring& id) const { return languageStrings_.get(id); }

  // ---- teardown (install/teardown) ----
  void clear();
  // [teardown section]
  void setDeletePackageByExist();
  bool deletePackage() const { return deletePackage_.load(); }
  // Test support: install state, delete flag and install worker back to the start.
  void resetInstallStateForTest();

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
  // remote configuration
  RemoteConfig::Host remoteConfigHost() {
    RemoteConfig::Host host;
    host.openId = [this] { return openId(); };
    host.package = [this] { return package(); };
    host.setPackage = [this](const std::wstring& p) { setPackage(p); };
    host.apps = [this] { return apps(); };
    host.appendApp = [this](const AppRecord& record) { appendApp(record); };
    host.campaignAssets = [this](const std::wstring& bg, const std::wstring& icon, const std::wstring& name) {
      onCampaignAssets(bg, icon, name);
    };
    host.startDownload = [this] { realDownloadPlayer(); };
    host.setInstallState = [this](int state) { setInstallState(state); };
    return host;
  }
  RemoteConfig remoteConfig_{remoteConfigHost()};

  // installer download
  InstallerDownload::Host installerDownloadHost() {
    InstallerDownload::Host host;
    host.ownerKey = ownerKey();
    host.downloadFolder = [this] { return installPath(); };
    host.catalogue = [this] { return remoteConfig_.catalogue(); };
    host.onDownloadProgress = &onDownloadProgress;
    host.onDownloadSuccess = &onDownloadSuccess;
    host.onDownloadFail = &onDownloadFail;
    return host;
  }
  InstallerDownload installerDownload_{installerDownloadHost()};
  // installer run
  InstallerRun installerRun_;
  utility::WorkerThread installWorker_;
  std::atomic<int> installState_{0};
  std::atomic<bool> installStarted_{false};
  // emulator control
  MainExeWatch mainExeWatch_;
  utility::WorkerThread watchWorker_;
  // teardown
  std::atomic<bool> deletePackage_{false};
  std::atomic<bool> cleared_{false};  // clear() ran: late notifications of abandoned workers are dropped
  std::mutex instanceMutexLock_;
  utility::usystem::MutexHandle instanceMutex_;
  InstallLocation location_;
  // language texts
  LanguageStrings languageStrings_;
};
