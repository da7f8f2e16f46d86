// The installer's main window: the ready screen (licence, install folder, install
// button), the progress screen, the game-package screen and the finished screen.
// It turns clicks into model operations and the model's notifications into screen
// changes and boxes. It deletes itself after its final message, which ends the
// message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "install/game_packages.h"
#include "toolkit/window.h"
#include "utility/task.h"

class CvShadowBgFrame;
class CvTo32PlayerFrame;
class DownloaderErrorBox;

class QrDownloaderMainFrame : public toolkit::WindowImplBase, public IGamePackageView {
 public:
  using HWND = toolkit::HWND;
  using UINT = toolkit::UINT;
  using WPARAM = toolkit::WPARAM;
  using LPARAM = toolkit::LPARAM;
  using LRESULT = toolkit::LRESULT;
  using BOOL = toolkit::BOOL;

  enum Page { kReadyPage = 0, kProgressPage = 1, kApkPage = 2, kFinishedPage = 3 };
  static constexpr int kHeightCollapsed = 400;
  static constexpr int kHeightExpanded = 444;
  static constexpr int kTitleRefreshMs = 1000;
  static constexpr int kSlowTickMs = 1000;
  static constexpr int kFastTickMs = 500;
  static constexpr UINT kApkTimerId = 800;
  static constexpr unsigned kApkTimerMs = 500;
  static constexpr UINT kMsgDownloadProgress = 91112;
  static constexpr UINT kMsgDownloadError = 91113;
  static constexpr UINT kMsgDownloadEnd = 91114;
  static constexpr LPARAM kPictureTransfer = 66;
  static constexpr double kSpaceNeededMB = 4096;
  static constexpr double kAdviceSpaceMB = 17408;
  static constexpr const wchar_t* kDisplayTitle = L"Corvane模拟器";
  // The progress headline once the full installer has failed.
  static constexpr const wchar_t* kInstallFailedHeadline = L"安装失败";

  QrDownloaderMainFrame();
  ~QrDownloaderMainFrame() override;

  // ---- window ----
  std::wstring GetWindowClassName() const override { return L"updateMainframe"; }
  UINT GetClassStyle() const override { return 0x80B; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;
  void InitWindow() override;
  std::wstring GetSkinFolder() override { return std::wstring(); }
  std::wstring GetSkinFile() override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

  // Runs once the window is gone (the flow controller forgets it).
  void setDestroyAction(std::function<void()> action) { destroyAction_ = std::move(action); }

  // ---- operations other parts call ----
  void selectPage(int index);
  void refreshReadyScreen();
  void updateFolderPanel();
  void showDownloadErrorBox();
  void showTo32PlayerFrame();
  void createShadow();
  void placeShadow();
  void hideShadow();
  // The installer failed (its own message or a failed run): ignore a later end, stop
  // the tick, leave the installing screen and its notice; closing needs no confirmation.
  void enterFailedState();

  // ---- install folder ----
  void takeInstallFolder(const std::wstring& folder);
  void changePathClac(bool fromEdit, const std::wstring& folder);

  // ---- model notifications (UI thread) ----
  void handleMainExeRunning(bool running);
  void handleNetworkFailed();
  void handleInstallError(int code);
  void handleDownloadSuccess();
  void handleDownloadFail();
  void handleDownloadProgress(int percent, long long done, long long total);
  void handleInstallEnded(bool success);
  void handleCampaignAssets(const std::wstring& background, const std::wstring& icon, const std::wstring& name);

  // ---- game-package page (IGamePackageView, UI thread) ----
  void startApkDownload();
  void onNextPackage() override;
  void onPackageProgress(std::int64_t received, std::int64_t total) override;
  void onCurlProgress(int percent) override;
  void onInstallPhase() override;
  void onStartAndLeave(const std::wstring& lastPackage) override;

  // ---- state (tests read it) ----
  bool finished() const { return finished_ != 0; }
  bool stopped() const { return stopped_ != 0; }
  bool userDefined() const { return userDefined_ != 0; }
  int installPercent() const { return installPercent_; }
  bool progressTimerActive() const { return progressTimer_.active(); }
  unsigned apkTimerId() const { return apkTimerId_; }
  int currentApkIndex() const { return currentApkIndex_; }
  CvShadowBgFrame* shadow() const { return shadow_; }
  DownloaderErrorBox* errorBox() const { return errorBox_; }
  CvTo32PlayerFrame* to32Window() const { return to32Window_; }
  int currentPage() const;

  // The folder chooser: owner, title, start folder; true with the chosen folder
  // (a Windows path). Tests replace it.
  using FolderChooser = std::function<bool(HWND, const std::wstring&, const std::wstring&, std::wstring&)>;
  static void setFolderChooserForTest(FolderChooser chooser);
  // The periods of the simulated install percentage (1000 and 500 ms in the product).
  static void setProgressTickPeriodsForTest(int slowMs, int fastMs);

 private:
  // ---- main_frame.cpp ----
  void bindNotifications();
  void installModelCallbacks();
  void clearModelCallbacks();
  void loadLanguageBundle();
  void refreshTitle();
  void onInstallClick();
  void onCloseRequest();
  void openLink(const std::wstring& url, bool reportJump);
  // Closes the "please do not quit" notice when it is still open.
  void closeInstallingNotice();
  void openCloudVersion();
  void setControlText(const wchar_t* name, const std::wstring& text);
  void setControlVisible(const wchar_t* name, bool visible);
  void setControlEnabled(const wchar_t* name, bool enabled);
  void setProgressValue(const wchar_t* name, int value);
  bool isProtocolAccepted() const;
  // Runs f on the UI thread with this window as owner key, while the window lives.
  void postToWindow(std::function<void()> f);

  // ---- main_frame_paths.cpp ----
  void onBrowseClick();
  void openFolderDialog();
  void onPathEditKillFocus();

  // ---- main_frame_progress.cpp ----
  LRESULT handleDownloadMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& passOn);
  void startProgressTimer(int intervalMs, bool fast);
  void onProgressTick(bool fast);
  void showDownloadDetail(int percent, long long done, long long total);
  void onApkTimer();
  void killApkTimer();

  // ---- main_frame_outcomes.cpp ----
  void continueInstallAfterKill();
  void leaveAfterStart();

  utility::UiTimer progressTimer_;
  utility::UiTimer titleTimer_;
  int installPercent_ = 0;
  CvTo32PlayerFrame* to32Window_ = nullptr;
  DownloaderErrorBox* errorBox_ = nullptr;
  std::uint8_t userDefined_ = 0;
  CvShadowBgFrame* shadow_ = nullptr;
  std::uint8_t finished_ = 0;
  std::uint8_t stopped_ = 0;
  // The "please do not quit" notice this window opened; checked against the live
  // windows before use (the box deletes itself when it closes).
  const void* installingNotice_ = nullptr;
  // game packages
  std::unique_ptr<GamePackageWorker> apkWorker_;
  int currentApkIndex_ = 0;
  unsigned apkTimerId_ = 0;

  std::function<void()> destroyAction_;
  std::shared_ptr<bool> alive_;  // read by the model's callbacks before they touch the window
};
