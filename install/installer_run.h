// Running the edition's full installer and preparing the emulator's settings folder.
//
// The install worker starts the downloaded full installer silently, waits up to ten
// minutes for it and classifies how it ended. After a good run it writes the launch
// images, the wallpaper, the game icon and "data.ini" into installPath + "data\" and
// tells the main window; after a bad run it marks the installer for deletion and
// tells the main window the code. Notifications reach the UI thread as tasks posted
// with the model's owner key, so they are dropped once the model is torn down.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "utility/wintypes.h"

// The campaign values the post-install steps use (filled from the campaign settings).
struct PostInstallSettings {
  std::wstring landscapeImageUrl;  // "launch_1920.jpg"
  std::wstring portraitImageUrl;   // "launch_1080.jpg"
  std::wstring wallpaperUrl;       // "wallpaper.jpg"
  std::wstring startupTitle;
  std::wstring runAppPackage;
  unsigned char runAppStore = 1;
  unsigned char adSupport = 1;
  unsigned char cleanModel = 0;
  std::wstring qqLink;
  std::wstring shortcutName;
  std::wstring shortcutIconUrl;
  std::wstring heapSize;
  int root = -1;  // -1 not given, 0 false, 1 true
};

// Everything one run needs, copied before the worker starts.
struct InstallerRunJob {
  std::wstring openId;
  std::wstring installPath;    // ends with a backslash
  std::wstring installerFile;  // the file the installer download wrote (InstallerDownload::installerFilePath)
  PostInstallSettings settings;

  const void* ownerKey = nullptr;        // the model's dispatcher owner key
  std::function<void()> markDeletePackage;  // setDeletePackageByExist (worker thread)
  std::function<void(int)> onError;      // UI thread: onInstallError(code)
  std::function<void()> onSucceeded;     // UI thread: installState = 3, onInstallEnded(true)
};

// How a file of the post-install steps is fetched; tests replace it.
class IPostInstallFetcher {
 public:
  virtual ~IPostInstallFetcher() = default;
  // The WinINet-style client (utility::CHttpDownloader, a fresh one per call).
  virtual bool httpDownload(const std::wstring& url, const std::wstring& file) = 0;
  // The libcurl client; url in the ANSI code page.
  virtual bool curlDownload(const std::wstring& file, const std::string& ansiUrl) = 0;
};

class InstallerRun {
 public:
  static constexpr utility::DWORD kInstallWaitMs = 600000;  // ten minutes
  static constexpr int kIconAttempts = 2;
  static constexpr int kIconRetryPauseMs = 200;

  InstallerRun();

  // The install worker's whole run (_threadInstallPlayer).
  void run(const InstallerRunJob& job);

  // Starts the installer and waits: 1 ended in time, -1 not started, -2 still running
  // after the wait, -3 the wait failed.
  int install_player(const std::wstring& installerFile, const std::wstring& parameters);

  // The post-install steps of a good run (settings folder, images, icon, data.ini).
  void savePostInstallConfig(const std::wstring& installPath, const PostInstallSettings& settings);

  static std::wstring buildParameters(const std::wstring& openId, const std::wstring& installPath);
  static void writeCachePathFile(const std::wstring& installerFile);

  // Test seams: the wait for the installer (ten minutes in the product) and the fetcher.
  void setInstallWaitForTest(utility::DWORD waitMs) { waitMs_ = waitMs; }
  void setFetcherForTest(IPostInstallFetcher* fetcher) { fetcher_ = fetcher; }

 private:
  void downloadImage(const std::wstring& url, const std::wstring& file);
  void downloadGameIcon(const std::wstring& dataDir, const PostInstallSettings& settings);
  void writeDataIni(const std::wstring& dataDir, const PostInstallSettings& settings);

  std::atomic<utility::DWORD> waitMs_{kInstallWaitMs};
  IPostInstallFetcher* fetcher_;
};

// A name from the network or the command line made safe as one file name: path
// separators, "..", drive colons, control characters and the other characters
// Windows forbids become "_", so the file stays inside its folder.
std::wstring safeFileName(const std::wstring& name);

// Wide text through the ANSI code page and back, as UTF-8: what the narrow profile
// writer stores for the title, heap size and shortcut name.
std::string ansiRoundTripUtf8(const std::wstring& text);
