/*
 * Holds the toolkit's process-wide state in one State object: instance, language, resource folder,
 * skin files unpacked from a 7z archive, the text table, the custom control factory and the
 * display status. Skin paths are looked up in the unpacked archive first and then in the resource
 * folder on disk. Disk paths go through the machine's Windows-to-host mapping. InitDisplay opens
 * the display lazily; until it succeeds, the display queries report no display and default values.
 */
#include "toolkit/toolkit.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "toolkit/render.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/task.h"

namespace toolkit {

namespace {

struct State {
  void* instance = nullptr;
  std::wstring language;
  std::wstring resourcePath;
  bool archiveLoaded = false;
  std::map<std::string, std::string> files;  // normalised path -> bytes
  // Text key without its leading '@', mapped to its text, shared by every TextTable call.
  std::map<std::wstring, std::wstring> texts;
  CustomControlFactory factory;
  int displayState = 0;  // 0 unknown, 1 open, -1 none
};

State& state() {
  static State* s = new State();  // never destroyed: windows may outlive main's statics
  return *s;
}

// Makes the key used for archive entries: UTF-8, forward slashes, no leading slashes. "\img\a.png"
// and "img/a.png" both become "img/a.png"; case is kept.
std::string normalise(const std::wstring& path) {
  std::string s = utility::wideToUtf8(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  while (!s.empty() && s[0] == '/') s.erase(0, 1);
  return s;
}

}  // namespace

void SetInstance(void* instance) { state().instance = instance; }
void* GetInstance() { return state().instance; }
void SetLanguage(const std::wstring& language) { state().language = language; }
const std::wstring& GetLanguage() { return state().language; }
void SetResourcePath(const std::wstring& folder) { state().resourcePath = folder; }
const std::wstring& GetResourcePath() { return state().resourcePath; }

// Replaces the whole skin: old files and cached images are dropped first, even when the new
// archive then fails. Only 7z archives are read, through any compression filter, and only regular
// files are kept; any read error empties the files again and leaves no archive loaded.
bool LoadSkinArchive(const void* data, std::size_t size) {
  State& s = state();
  s.files.clear();
  s.archiveLoaded = false;
  Image::ClearCache();
  if (data == nullptr || size == 0) {
    writeLog("toolkit::LoadSkinArchive", __LINE__, L"skin archive is empty");
    return false;
  }
  struct archive* a = archive_read_new();
  archive_read_support_format_7zip(a);
  archive_read_support_filter_all(a);
  if (archive_read_open_memory(a, data, size) != ARCHIVE_OK) {
    writeLog("toolkit::LoadSkinArchive", __LINE__, L"open skin archive failed: %hs",
             archive_error_string(a) ? archive_error_string(a) : "");
    archive_read_free(a);
    return false;
  }
  struct archive_entry* entry = nullptr;
  bool ok = true;
  int r;
  while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string name = normalise(utility::utf8ToWide(archive_entry_pathname(entry)));
    std::string bytes;
    char buffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    if (n < 0) {
      ok = false;
      break;
    }
    // A later entry with the same normalised name replaces an earlier one.
    s.files[name] = std::move(bytes);
  }
  // r is ARCHIVE_EOF only when every header was read; a header error leaves another value and
  // fails the load.
  if (r != ARCHIVE_EOF) ok = false;
  if (!ok) {
    writeLog("toolkit::LoadSkinArchive", __LINE__, L"read skin archive failed: %hs",
             archive_error_string(a) ? archive_error_string(a) : "");
    s.files.clear();
  }
  archive_read_free(a);
  s.archiveLoaded = ok;
  return ok;
}

bool HasSkinArchive() { return state().archiveLoaded; }

// Fails when the path has no host mapping, the file cannot be opened, a read fails or it holds
// more than maxBytes bytes; bytes changes only on success.
bool ReadDiskFile(const std::wstring& windowsPath, std::string& bytes, std::size_t maxBytes) {
  std::string host = utility::machine::toHostPath(windowsPath);
  if (host.empty()) return false;
  FILE* f = std::fopen(host.c_str(), "rb");
  if (f == nullptr) return false;
  std::string out;
  char buffer[65536];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out.append(buffer, n);
    if (out.size() > maxBytes) {
      ok = false;
      break;
    }
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  if (!ok) return false;
  bytes = std::move(out);
  return true;
}

bool DiskFileSize(const std::wstring& windowsPath, long long& size) {
  std::string host = utility::machine::toHostPath(windowsPath);
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = st.st_size;
  return true;
}

bool ReadSkinFile(const std::wstring& path, std::string& bytes) {
  State& s = state();
  auto it = s.files.find(normalise(path));
  if (it != s.files.end()) {
    bytes = it->second;
    return true;
  }
  if (s.resourcePath.empty()) return false;
  std::wstring folder = s.resourcePath;
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  // Outside the archive, the path is joined to the resource folder with a backslash and read from
  // disk, limited to 64 MiB.
  return ReadDiskFile(folder + path, bytes, 64u << 20);
}

void TextTable::Set(const std::wstring& key, const std::wstring& text) { state().texts[key] = text; }

bool TextTable::Find(const std::wstring& key, std::wstring& text) {
  auto it = state().texts.find(key);
  if (it == state().texts.end()) return false;
  text = it->second;
  return true;
}

void TextTable::Clear() { state().texts.clear(); }
std::size_t TextTable::Count() { return state().texts.size(); }

// "@key" becomes the text of key. Anything else, "@" alone and an unknown key all come back
// unchanged.
std::wstring ResolveText(const std::wstring& written) {
  if (written.size() < 2 || written[0] != L'@') return written;
  std::wstring text;
  return TextTable::Find(written.substr(1), text) ? text : written;
}

void SetCustomControlFactory(CustomControlFactory factory) { state().factory = std::move(factory); }

// Null when no factory has been set.
Control* CreateCustomControl(const std::wstring& className) {
  return state().factory ? state().factory(className) : nullptr;
}

constexpr int kDisplayAttempts = 5;

// Only the first call tries to open the display; success or failure is remembered, and later calls
// return at once.
bool InitDisplay() {
  State& s = state();
  if (s.displayState == 0) {
    // A busy X server can refuse a connection now and then: try a few times before
    // the windows live in their control trees only and nothing is shown.
    const char* display = std::getenv("DISPLAY");
    for (int attempt = 1; attempt <= kDisplayAttempts && s.displayState != 1; ++attempt) {
      s.displayState = gtk_init_check(nullptr, nullptr) ? 1 : -1;
      if (s.displayState == 1) break;
      writeLog("toolkit::InitDisplay", __LINE__, L"cannot open the display \"%hs\" (attempt %d of %d)",
               display ? display : "", attempt, kDisplayAttempts);
      // An unset or empty DISPLAY fails after one attempt; otherwise up to five attempts are made
      // 200 ms apart, waiting 0.8 s at most.
      if (display == nullptr || *display == '\0') break;  // nothing to wait for
      if (attempt < kDisplayAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (s.displayState != 1) writeLog("toolkit::InitDisplay", __LINE__, L"no display: windows are not shown");
  }
  return s.displayState == 1;
}

bool HasDisplay() { return state().displayState == 1; }

// True only with an open display whose screen is composited and offers an RGBA visual.
bool IsComposited() {
  if (!HasDisplay()) return false;
  GdkScreen* screen = gdk_screen_get_default();
  return screen != nullptr && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen) != nullptr;
}

// Without a display or any monitor, the work area is 0,0 to 1280,1024; otherwise it is the primary
// monitor's work area, or the first monitor's, given as edges.
void GetWorkArea(int& left, int& top, int& right, int& bottom) {
  left = 0;
  top = 0;
  right = 1280;
  bottom = 1024;
  if (!HasDisplay()) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  left = area.x;
  top = area.y;
  right = area.x + area.width;
  bottom = area.y + area.height;
}

int MessageLoop() { return utility::UiDispatcher::runMessageLoop(); }

void PostQuitMessage(int exitCode) { utility::UiDispatcher::quit(exitCode); }

}  // namespace toolkit
