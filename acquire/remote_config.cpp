/*
 * Parses the remote JSON answers into installer catalogue values, campaign settings and app
 * records, keeps those values under one mutex for the UI and download threads, and runs the
 * configuration worker. threadGetPlayerUrl reads the catalogue from a fixed local file when it
 * exists, otherwise from the network. It parses the catalogue under the lock and fills fallbacks.
 * When the model has no app records, it calls getPackageByOpenID, which fetches the openid's
 * campaign configuration, picks a parser by language code and downloads one campaign image. On the
 * UI thread, startDownloadPlayerEx starts the installer download once a URL is known. Otherwise it
 * arms a timer whose retryDefaultUrl waits for the worker and falls back to the built-in URL.
 */
#include "acquire/remote_config.h"

#include <rapidjson/document.h>

#include <fstream>
#include <sstream>

#include "acquire/config_imp.h"
#include "telemetry/events.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/ufile.h"

namespace {

using rapidjson::Value;

// Passes the stored length, so embedded NUL bytes do not cut the text short. v must already be
// known to be a string, and every caller checks IsString first.
std::wstring wide(const Value& v) { return utility::utf8ToWide(std::string(v.GetString(), v.GetStringLength())); }

// Sets out from a string member; anything else leaves it unchanged.
void readString(const Value& object, const char* key, std::wstring& out) {
  auto it = object.FindMember(key);
  // Only a string member overwrites out, so a missing key, a number or null keeps whatever the
  // caller put there. The settings parsers rely on this to keep the model's current values.
  if (it != object.MemberEnd() && it->value.IsString()) out = wide(it->value);
}

// Sets out to "non-zero" from an integer member; anything else leaves it unchanged.
void readIntFlag(const Value& object, const char* key, bool& out) {
  auto it = object.FindMember(key);
  // Checks signed first, then unsigned, so a value above the int64 range still counts. A bool, a
  // double or a string such as "1" is ignored and out keeps its value.
  if (it != object.MemberEnd() && it->value.IsInt64()) out = it->value.GetInt64() != 0;
  else if (it != object.MemberEnd() && it->value.IsUint64()) out = it->value.GetUint64() != 0;
}

// No configuration nests deeper than a few levels. A deeper text is refused before
// parsing: the parser keeps every open level, so a hostile answer of brackets alone
// would cost many times its size in memory.
constexpr int kMaxJsonDepth = 64;

// Counts open brackets outside string literals. For example, "[[1]]" peaks at 2, and brackets
// inside "a[b" are not counted. Closers only decrement, so stray closers drive depth negative and
// never trip the limit. The parser then refuses such unbalanced text itself.
bool nestsTooDeep(const std::string& text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // A backslash inside a string skips the next character, so an escaped quote \" does not end
      // the string early.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Returns on the 65th open level without scanning the rest of the text.
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool parseObject(const std::string& text, rapidjson::Document& doc) {
  if (nestsTooDeep(text)) return false;
  // Iterative parsing keeps its own stack instead of recursing, so nesting does not consume the
  // call stack; the pre-check above bounds its memory.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  // A valid top-level array or scalar is refused as well, because every caller looks members up by
  // name.
  return !doc.HasParseError() && doc.IsObject();
}

// A missing or non-object section leaves all four values as they were. Each key is read on its
// own, so a section holding only "url" changes only playerUrl.
void readSection(const Value& root, const char* name, CatalogueValues& values) {
  auto it = root.FindMember(name);
  if (it == root.MemberEnd() || !it->value.IsObject()) return;
  readString(it->value, "ver", values.playerVersion);
  readString(it->value, "url", values.playerUrl);
  readString(it->value, "url_spare", values.playerUrlSpare);
  readString(it->value, "vershow", values.playerVersionShow);
}

}  // namespace

namespace remote_config {

bool parseCatalogue(const std::string& text, const std::wstring& section, bool use32BitValues,
                    CatalogueValues& values, CatalogueValues& alt32) {
  rapidjson::Document doc;
  if (!parseObject(text, doc)) return false;
  // The "mnq5" section is always read into alt32, so useEdition32Values can switch to it later
  // even when the edition's own section was used here.
  readSection(doc, "mnq5", alt32);
  // values takes alt32 whole, including any fields alt32 already held that the "mnq5" section did
  // not set.
  if (use32BitValues) values = alt32;
  else readSection(doc, utility::wideToUtf8(section).c_str(), values);
  // Returns true even when neither section exists; a parsed object is enough.
  return true;
}

bool parseCampaignData(const std::string& text, AppList& apps, CampaignSettings& settings, std::wstring& package) {
  const char* fn = "QrDownloaderModel::_initAppInfoForCN";
  writeLog(fn, __LINE__, L"calc json");
  rapidjson::Document doc;
  // Every early return leaves apps, settings and package untouched, because nothing is written
  // before data is confirmed to be an object.
  if (!parseObject(text, doc)) {
    writeLog(fn, __LINE__, L"not object");
    return false;
  }
  auto dataIt = doc.FindMember("data");
  if (dataIt == doc.MemberEnd()) {
    writeLog(fn, __LINE__, L"no data");
    return false;
  }
  const Value& data = dataIt->value;
  if (!data.IsObject()) {
    writeLog(fn, __LINE__, L"data is not object");
    return false;
  }

  // Defaults are name "app" and app-store origin. A non-empty installApkUrl below switches the
  // record to a direct download.
  AppRecord record;
  record.name = L"app";
  record.fromAppStore = true;
  // package and settings.runApp change only for a string packageName, so an absent one keeps the
  // caller's values.
  auto packageIt = data.FindMember("packageName");
  if (packageIt != data.MemberEnd() && packageIt->value.IsString()) {
    record.package = wide(packageIt->value);
    package = record.package;
    settings.runApp = record.package;
  }
  readString(data, "installFileName", record.name);
  readString(data, "installApkUrl", record.apkUrl);
  if (!record.apkUrl.empty()) record.fromAppStore = false;

  readString(data, "playerLoadingBgV", settings.loadingImageV);
  readString(data, "playerLoadingBgH", settings.loadingImageH);
  readString(data, "startupTitle", settings.startupTitle);
  readString(data, "desktopGameIco", settings.shortcutIconUrl);
  readString(data, "desktopGamePng", settings.desktopIconUrl);
  readString(data, "desktopGameName", settings.shortcutName);
  auto iconIt = data.FindMember("generateIcon");
  // Only a value that fits an int is taken; a string or a larger number leaves generateIcon
  // unchanged.
  if (iconIt != data.MemberEnd() && iconIt->value.IsInt()) settings.generateIcon = iconIt->value.GetInt();
  readString(data, "installBg", settings.installBgUrl);
  readString(data, "desktopWallpaper", settings.wallpaperUrl);

  readString(data, "resolution", record.resolution);
  auto gameIt = data.FindMember("gameid");
  // Here the game id comes only from a JSON integer, converted to text. A string "gameid" is
  // ignored, unlike format "result", which reads it only as a string.
  if (gameIt != data.MemberEnd() && gameIt->value.IsInt64()) record.gameId = std::to_wstring(gameIt->value.GetInt64());
  else if (gameIt != data.MemberEnd() && gameIt->value.IsUint64())
    record.gameId = std::to_wstring(gameIt->value.GetUint64());

  readIntFlag(data, "cleanmodel", settings.cleanModel);
  // Cleared first so that ads are on only when blockAds is the integer 0. A missing key, a 1 or a
  // string "0" all leave it false.
  settings.adSupport = false;
  auto adIt = data.FindMember("blockAds");
  if (adIt != data.MemberEnd() && adIt->value.IsInt64() && adIt->value.GetInt64() == 0) settings.adSupport = true;
  writeLog(fn, __LINE__, L"ad suport %d", settings.adSupport ? 1 : 0);
  readIntFlag(data, "xapk", record.xapk);

  // A record without a package is dropped, yet the settings read above still stand and true is
  // returned.
  if (!record.package.empty()) apps.push_back(record);
  writeLog(fn, __LINE__, L"bg: %s", settings.installBgUrl.c_str());
  writeLog(fn, __LINE__, L"icon: %s", settings.shortcutIconUrl.c_str());
  return true;
}

bool parseCampaignResult(const std::string& text, AppList& apps) {
  rapidjson::Document doc;
  if (!parseObject(text, doc)) return false;
  auto resultIt = doc.FindMember("result");
  if (resultIt == doc.MemberEnd() || !resultIt->value.IsArray()) return false;
  // Non-object items are skipped without failing the whole array.
  for (const Value& item : resultIt->value.GetArray()) {
    if (!item.IsObject()) continue;
    AppRecord record;
    record.name = L"app";
    readString(item, "app_download_url", record.apkUrl);
    readString(item, "app_package_name", record.package);
    readString(item, "gamename", record.name);
    readString(item, "game_slt_url", record.pictureUrl);
    readString(item, "resolution", record.resolution);
    readString(item, "gameid", record.gameId);
    std::wstring flag;
    readString(item, "xapk", flag);
    // Both flags count only as the exact string "1". A JSON number 1 is not a string, so
    // readString ignores it and the flag stays false.
    record.xapk = flag == L"1";
    flag.clear();
    readString(item, "from_appstore", flag);
    record.fromAppStore = flag == L"1";
    // Kept when any one of URL, game id or package is present. For example, an item with only
    // gameid "42" is appended with name "app".
    if (!record.apkUrl.empty() || !record.gameId.empty() || !record.package.empty()) apps.push_back(record);
  }
  return true;
}

void parseLauncherSettings(const std::string& text, CampaignSettings& settings) {
  rapidjson::Document doc;
  // A text that is not a JSON object changes nothing, and no failure is reported to the caller.
  if (!parseObject(text, doc)) return;
  readString(doc, "launch_h", settings.loadingImageH);
  readString(doc, "launch_V", settings.loadingImageV);
  readString(doc, "title", settings.startupTitle);
  readString(doc, "runapp", settings.runApp);
  readString(doc, "qqlink", settings.qqLink);
  readString(doc, "shortcutname", settings.shortcutName);
  readString(doc, "shortcuturl", settings.shortcutIconUrl);
  readString(doc, "heapsize", settings.heapSize);
  readIntFlag(doc, "ad", settings.adSupport);
  readIntFlag(doc, "cleanmodel", settings.cleanModel);
  readIntFlag(doc, "runappstore", settings.runAppStore);
  auto rootIt = doc.FindMember("root");
  // root accepts only a JSON bool, unlike the flags above, which accept only integers.
  if (rootIt != doc.MemberEnd() && rootIt->value.IsBool()) settings.root = rootIt->value.IsTrue();
}

}  // namespace remote_config

// ---- guarded values ----

CatalogueValues RemoteConfig::catalogue() const {
  // Returns a copy taken under the lock, so a reader never sees a set half-written by the
  // configuration thread.
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

CatalogueValues RemoteConfig::catalogue32() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alt32_;
}

void RemoteConfig::setCatalogue(const CatalogueValues& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = values;
}

// Each getter copies the whole set under its own lock. Two calls can therefore see different
// writes; read catalogue() once when fields must match.
std::wstring RemoteConfig::playerUrl() const { return catalogue().playerUrl; }
std::wstring RemoteConfig::playerUrlSpare() const { return catalogue().playerUrlSpare; }
std::wstring RemoteConfig::playerVersion() const { return catalogue().playerVersion; }
std::wstring RemoteConfig::playerVersionShow() const { return catalogue().playerVersionShow; }

CampaignSettings RemoteConfig::campaignSettings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void RemoteConfig::setCampaignSettings(const CampaignSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

void RemoteConfig::useEdition32Values() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = alt32_;
}

std::wstring RemoteConfig::getBrowserDownloadUrl() const {
  CatalogueValues values = catalogue();
  // Prefers the spare URL and falls back to the main one only when the spare is empty.
  return values.playerUrlSpare.empty() ? values.playerUrl : values.playerUrlSpare;
}

// ---- configuration thread ----

bool RemoteConfig::fetchText(const std::wstring& url, std::string& text, const char* function) {
  // The text is cleared before each attempt, so a partial first answer never mixes into the
  // libcurl one. libcurl gets the URL converted to the ANSI code page.
  text.clear();
  if (stopping()) return false;
  if (configDownloader_.download2memory(url, text)) return true;
  if (function != nullptr) writeLog(function, __LINE__, L"error 1");
  text.clear();
  // A stop requested during the first attempt returns false without starting libcurl.
  if (stopping()) return false;
  return curl_.downloadMemory(utility::wideToAnsi(url), text, {});
}

void RemoteConfig::threadGetPlayerUrl() {
  const char* fn = "QrDownloaderModel::_threadGetPlayerUrl";
  std::string text;
  std::wstring overridePath = L"C:\\duzudidov";
  // When this fixed file exists, its whole content replaces the network fetch. A file that cannot
  // be read gives empty text, which fails parsing below.
  if (utility::ufile::fileExists(overridePath)) {
    std::ifstream in(utility::machine::toHostPath(overridePath), std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    text = data.str();
  } else {
    // A failed fetch leaves text empty, so parsing fails and only the fallbacks below apply.
    fetchText(ConfigImp::instance().getCatalogueUrl(), text, fn);
  }

  {
    // Read, update and write back under one lock: the built-in URL may be set on the
    // UI thread meanwhile (a late catalogue), and must not be lost.
    ConfigImp& config = ConfigImp::instance();
    std::lock_guard<std::mutex> lock(mutex_);
    // Edition 4 makes the "mnq5" values the current ones. The failure is only logged, and the
    // fallbacks still run.
    if (!remote_config::parseCatalogue(text, config.getCatalogueSection(), config.getEdition() == 4, values_, alt32_)) {
      writeLog(fn, __LINE__, L"error 2");
    }
    // The fallbacks run even when parsing failed. The spare copies the main URL, even an empty
    // one, and an empty version becomes the current tick count, so playerVersion is never empty
    // afterwards.
    if (values_.playerUrlSpare.empty()) values_.playerUrlSpare = values_.playerUrl;
    if (values_.playerVersion.empty()) values_.playerVersion = std::to_wstring(utility::machine::tickCount());
  }

  // The campaign fetch runs only when the host supplies apps, the model has no records yet and no
  // stop was requested.
  if (host_.apps && host_.apps().empty() && !stopping()) getPackageByOpenID();
  // Both are set only after the campaign step and its image downloads, so retryDefaultUrl's wait
  // covers the whole worker.
  workerDone_ = true;
  workerDoneEvent_.set();
}

void RemoteConfig::initAppInfoForCN(const std::string& text, AppList& apps) {
  // Starts from the current settings, so keys absent from the answer keep their values. The
  // settings are written back even when parsing fails, unchanged in that case.
  CampaignSettings settings = campaignSettings();
  std::wstring package;
  remote_config::parseCampaignData(text, apps, settings, package);
  if (!package.empty() && host_.setPackage) host_.setPackage(package);
  setCampaignSettings(settings);
}

bool RemoteConfig::downloadImage(const std::wstring& url, const std::wstring& path) {
  if (stopping()) return false;
  // Only the libcurl path checks the result's size, and a file of kMinImageSize (5120) bytes or
  // less counts as a failure. Success from the HTTP downloader is taken as is.
  if (configDownloader_.download2file(url, path, nullptr, false)) return true;
  if (stopping()) return false;
  std::int64_t size = 0;
  return curl_.downloadFile(path, utility::wideToAnsi(url)) && utility::ufile::fileExists(path) &&
         utility::ufile::getFileSize(path, size) && size > kMinImageSize;
}

void RemoteConfig::getPackageByOpenID() {
  const char* fn = "QrDownloaderModel::_getPackageByOpenID";
  std::wstring openid = host_.openId ? host_.openId() : std::wstring();
  // Fetches for an openid of five or more characters, or exactly "123". For example, "1234" skips
  // the fetch and goes straight to the image step with the current settings.
  if (openid.size() >= 5 || openid == L"123") {
    writeLog(fn, __LINE__, L"start get openid : %s 's config", openid.c_str());
    ConfigImp& config = ConfigImp::instance();
    std::wstring url = config.getOpenIdConfigUrl(openid, host_.package ? host_.package() : std::wstring());
    writeLog(fn, __LINE__, L"url %s", url.c_str());
    std::string text;
    fetchText(url, text, nullptr);
    writeLog(fn, __LINE__, L"get config sucess %s", utility::utf8ToWide(text).c_str());
    if (!text.empty()) {
      AppList apps;
      std::wstring code = config.getLanguageCode();
      // Codes "cn" and "cv" expect format "data". Every other code reads format "result" and the
      // top-level launcher keys from the same text.
      if (code == L"cn" || code == L"cv") {
        initAppInfoForCN(text, apps);
      } else {
        CampaignSettings settings = campaignSettings();
        remote_config::parseCampaignResult(text, apps);
        remote_config::parseLauncherSettings(text, settings);
        setCampaignSettings(settings);
      }
      // Records reach the model one by one, and only after parsing has finished.
      if (host_.appendApp)
        for (const AppRecord& record : apps) host_.appendApp(record);
    }
  }
  writeLog(fn, __LINE__, L"package is %s", host_.package ? host_.package().c_str() : L"");

  CampaignSettings settings = campaignSettings();
  std::wstring folder = utility::ufile::getAppDataDir() + L"\\rizozorizava\\";
  // The background has priority. An older file at its path is removed first, and when the download
  // succeeds the host gets only its path and the icon step is skipped.
  if (!settings.installBgUrl.empty()) {
    std::wstring path = folder + openid + L"_bg.jpg";
    if (utility::ufile::fileExists(path)) utility::ufile::removeFile(path);
    writeLog(fn, __LINE__, L"start download bg %s", settings.installBgUrl.c_str());
    if (downloadImage(settings.installBgUrl, path)) {
      if (host_.campaignAssets) host_.campaignAssets(path, L"", L"");
      return;
    }
  }
  // The icon is tried only when the background was not configured or failed, and it needs both an
  // icon URL and a shortcut name. Its old file is not removed first.
  if (!settings.desktopIconUrl.empty() && !settings.shortcutName.empty()) {
    std::wstring path = folder + openid + L"_icon.png";
    if (downloadImage(settings.desktopIconUrl, path) && host_.campaignAssets)
      host_.campaignAssets(L"", path, settings.shortcutName);
  }
}

// ---- UI thread ----

void RemoteConfig::startDownloadPlayerEx() {
  // Install state 1 is set before the URL check, so it holds on both paths.
  if (host_.setInstallState) host_.setInstallState(1);
  if (!playerUrl().empty()) {
    events::raise(events::kStartInstallSuccess);
    if (host_.startDownload) host_.startDownload();
    return;
  }
  writeLog("QrDownloaderModel::startDownloadPlayerEx", __LINE__, L"start downloader. bug getting player url");
  if (retryTimer_.active()) return;  // already waiting for a URL
  // The timer calls retryDefaultUrl every retryIntervalMs_ until that function stops it.
  retryTimer_.start(retryIntervalMs_, utility::makeTask([this] { retryDefaultUrl(); }));
}

void RemoteConfig::retryDefaultUrl() {
  ++retryTicks_;
  // On the first tick with an empty URL it returns, giving the worker one more interval. From the
  // second tick on, or at once if a URL has arrived, it proceeds.
  if (retryTicks_ < 2 && playerUrl().empty()) return;
  // Blocks the UI thread for up to workerWaitMs_, 1000 ms by default. The result is ignored, so a
  // timeout still goes on to the fallback.
  workerDoneEvent_.wait(workerWaitMs_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If either URL is empty, both take the built-in URL; when both are set, the catalogue's
    // values stay.
    if (values_.playerUrl.empty() || values_.playerUrlSpare.empty()) {
      values_.playerUrl = ConfigImp::instance().getDefaultInstallerUrl();
      values_.playerUrlSpare = values_.playerUrl;
    }
  }
  retryTimer_.stop();
  if (host_.startDownload) host_.startDownload();
}

void RemoteConfig::stop() {
  // stopping_ is set first, so fetchText and downloadImage start no new transfer. abort and cancel
  // end the one already in flight.
  stopping_ = true;
  retryTimer_.stop();
  configDownloader_.abort();
  curl_.cancel();
}

void RemoteConfig::setRetryTimingForTest(unsigned intervalMs, std::int64_t workerWaitMs) {
  retryIntervalMs_ = intervalMs;
  workerWaitMs_ = workerWaitMs;
}

// Restores the constructed state of flags, timer and values; the test timings set by
// setRetryTimingForTest are kept.
void RemoteConfig::resetForTest() {
  retryTimer_.stop();
  retryTicks_ = 0;
  stopping_ = false;
  workerDone_ = false;
  workerDoneEvent_.reset();
  configDownloader_.clearAbort();
  curl_.resetCancel();
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = CatalogueValues();
  alt32_ = CatalogueValues();
  settings_ = CampaignSettings();
}
