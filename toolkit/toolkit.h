// Process-wide state of the toolkit: module handle, language, resource folder, the
// skin package, the text table, the custom-control factory and the message loop.
// Everything here is used on the UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace toolkit {

class Control;

// ---- start-up ----
void SetInstance(void* instance);
void* GetInstance();
void SetLanguage(const std::wstring& language);
const std::wstring& GetLanguage();
// Folder on disk (Windows path) read when the skin package lacks a file.
void SetResourcePath(const std::wstring& folder);
const std::wstring& GetResourcePath();

// Opens a 7z skin archive held in memory; its files are copied out once.
// Replaces any earlier package. False (and a log line) when it cannot be read.
bool LoadSkinArchive(const void* data, std::size_t size);
bool HasSkinArchive();
// Reads a file of the skin package ("a/b.png" and "a\b.png" name the same file);
// falls back to the resource folder on disk. False when neither has it.
bool ReadSkinFile(const std::wstring& path, std::string& bytes);
// Reads a whole file of the simulated machine (Windows path); false on failure.
bool ReadDiskFile(const std::wstring& windowsPath, std::string& bytes, std::size_t maxBytes);
bool DiskFileSize(const std::wstring& windowsPath, long long& size);

// ---- the text table ("@key" in layouts) ----
class TextTable {
 public:
  static void Set(const std::wstring& key, const std::wstring& text);
  static bool Find(const std::wstring& key, std::wstring& text);
  static void Clear();
  static std::size_t Count();
};
// "@key" with a known key gives its text; anything else stays as written.
std::wstring ResolveText(const std::wstring& written);

// ---- custom controls ----
using CustomControlFactory = std::function<Control*(const std::wstring& className)>;
void SetCustomControlFactory(CustomControlFactory factory);
Control* CreateCustomControl(const std::wstring& className);

// ---- the display ----
// Opens the display once; false when there is none (windows then exist without a
// screen: controls, layout, notifications and screenshots still work).
bool InitDisplay();
bool HasDisplay();
// Whether the display shows per-pixel transparency (a compositing manager runs).
// False without a display.
bool IsComposited();
// Work area of the primary monitor (left, top, right, bottom).
void GetWorkArea(int& left, int& top, int& right, int& bottom);

// ---- the message loop ----
// Runs the UI thread's loop until PostQuitMessage.
int MessageLoop();
void PostQuitMessage(int exitCode);

}  // namespace toolkit
