// The remote configuration: the edition catalogue (installer URLs and versions) and
// the campaign configuration of the openid (game packages, launcher settings and two
// campaign images), fetched once on the model's configuration thread; and the start
// of the installer download once a URL is known, with the built-in URL as fallback.
//
// The catalogue values and the campaign settings are written on the configuration
// thread and read on the UI and download threads: every access takes the mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "acquire/app_record.h"
#include "acquire/campaign_settings.h"
#include "acquire/curl_downloader.h"
#include "utility/http_downloader.h"
#include "utility/task.h"

// The four installer values of one catalogue section.
struct CatalogueValues {
  std::wstring playerUrl;          // "url"
  std::wstring playerUrlSpare;     // "url_spare"
  std::wstring playerVersion;      // "ver"
  std::wstring playerVersionShow;  // "vershow"
};

// The parsers, usable on their own (any text, no network, no model).
namespace remote_config {

// Reads section "mnq5" into alt32, then the edition's section into values (for the
// 32-bit edition, alt32 is copied instead). Missing sections and keys that are not
// strings leave the values unchanged. False when the text is not a JSON object.
bool parseCatalogue(const std::string& text, const std::wstring& section, bool use32BitValues,
                    CatalogueValues& values, CatalogueValues& alt32);

// Format "data". Appends the record when it names a package; package receives
// "packageName" when present. False when the document has no "data" object.
bool parseCampaignData(const std::string& text, AppList& apps, CampaignSettings& settings,
                       std::wstring& package);

// Format "result": the records of the "result" array. False when there is none.
bool parseCampaignResult(const std::string& text, AppList& apps);
// The launcher keys at the top level of a format "result" document.
void parseLauncherSettings(const std::string& text, CampaignSettings& settings);

}  // namespace remote_config

class RemoteConfig {
 public:
  // What the component needs of the model.
  struct Host {
    std::function<std::wstring()> openId;
    std::function<std::wstring()> package;
    std::function<void(const std::wstring&)> setPackage;
    std::function<AppList()> apps;
    std::function<void(const AppRecord&)> appendApp;
    // (installation background path, icon path, shortcut name); unused positions empty.
    std::function<void(const std::wstring&, const std::wstring&, const std::wstring&)> campaignAssets;
    std::function<void()> startDownload;       // the installer download
    std::function<void(int)> setInstallState;
  };

  static constexpr unsigned kRetryIntervalMs = 1000;
  static constexpr std::int64_t kWorkerWaitMs = 1000;
  static constexpr std::int64_t kMinImageSize = 5120;

  RemoteConfig() = default;
  explicit RemoteConfig(Host host) : host_(std::move(host)) {}
  void setHost(Host host) { host_ = std::move(host); }

  // Configuration thread.
  void threadGetPlayerUrl();
  void getPackageByOpenID();
  // Format "data" applied to the model: records, package and settings.
  void initAppInfoForCN(const std::string& text, AppList& apps);

  // UI thread.
  void startDownloadPlayerEx();
  void retryDefaultUrl();
  std::wstring getBrowserDownloadUrl() const;
  // The switch to the 32-bit edition: the "mnq5" values replace the current ones.
  void useEdition32Values();
  // Teardown: stops the retry timer and ends a running configuration read promptly.
  void stop();

  // Guarded values.
  CatalogueValues catalogue() const;
  CatalogueValues catalogue32() const;
  void setCatalogue(const CatalogueValues& values);
  std::wstring playerUrl() const;
  std::wstring playerUrlSpare() const;
  std::wstring playerVersion() const;
  std::wstring playerVersionShow() const;
  CampaignSettings campaignSettings() const;
  void setCampaignSettings(const CampaignSettings& settings);
  bool workerFinished() const { return workerDone_.load(); }

  // Test seams: the retry timer's interval and the wait for the worker.
  void setRetryTimingForTest(unsigned intervalMs, std::int64_t workerWaitMs);
  void resetForTest();
  utility::CHttpDownloader& configDownloader() { return configDownloader_; }
  CvCurlDownloader& curl() { return curl_; }

 private:
  bool fetchText(const std::wstring& url, std::string& text, const char* function);
  bool downloadImage(const std::wstring& url, const std::wstring& path);
  bool stopping() const { return stopping_.load(); }

  Host host_;
  mutable std::mutex mutex_;
  CatalogueValues values_;
  CatalogueValues alt32_;
  CampaignSettings settings_;

  utility::CHttpDownloader configDownloader_;
  CvCurlDownloader curl_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> workerDone_{false};
  utility::Event workerDoneEvent_{true, false};

  utility::UiTimer retryTimer_;    // UI thread only
  int retryTicks_ = 0;             // UI thread only; never reset in the product
  unsigned retryIntervalMs_ = kRetryIntervalMs;
  std::int64_t workerWaitMs_ = kWorkerWaitMs;
};
