// Shell links through the shell's own link object (IShellLinkW, IPersistFile). The
// calling thread must have initialised COM.
#include "utility/shell_link.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "utility/wintypes.h"

namespace utility::shelllink {

namespace {

// The Windows error of a failed call: the code inside a Win32 HRESULT, else the HRESULT.
void setError(HRESULT hr) {
  // 0x80070002 has facility FACILITY_WIN32, so the error stored is 2; an HRESULT of any other
  // facility is stored whole.
  utility::SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? static_cast<DWORD>(HRESULT_CODE(hr))
                                                              : static_cast<DWORD>(hr));
}

// Holds one interface pointer and releases it when it goes out of scope, so each early return
// below frees what was created.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
};

bool createLink(ComPtr<IShellLinkW>& link, ComPtr<IPersistFile>& file) {
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link.p));
  // The persist interface comes from the same object, so saving or loading through file acts on
  // link. When this query fails, link is still released by its holder.
  if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
  if (FAILED(hr)) setError(hr);
  return SUCCEEDED(hr);
}

}  // namespace

namespace detail {

void describeTarget(const std::wstring& target, std::uint32_t& attributes, std::uint32_t& size) {
  attributes = 0;
  size = 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (target.empty() || !::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) return;
  attributes = data.dwFileAttributes;
  // Only the low 32 bits of the size are kept, as the header field holds 32.
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) size = data.nFileSizeLow;
}

}  // namespace detail

bool save(const ShellLink& link, const std::wstring& path) {
  ComPtr<IShellLinkW> shellLink;
  ComPtr<IPersistFile> file;
  if (!createLink(shellLink, file)) return false;
  // The working folder is set even when empty; arguments, icon and description only when
  // non-empty. The first failing call skips the rest, and its HRESULT becomes the last error.
  HRESULT hr = shellLink->SetWorkingDirectory(link.workingFolder.c_str());
  if (SUCCEEDED(hr)) hr = shellLink->SetPath(link.targetPath.c_str());
  if (SUCCEEDED(hr) && !link.arguments.empty()) hr = shellLink->SetArguments(link.arguments.c_str());
  if (SUCCEEDED(hr) && !link.iconLocation.empty())
    hr = shellLink->SetIconLocation(link.iconLocation.c_str(), link.iconIndex);
  if (SUCCEEDED(hr) && !link.description.empty()) hr = shellLink->SetDescription(link.description.c_str());
  // Nothing reaches the disk before this call, so a failure earlier leaves any existing file
  // untouched.
  if (SUCCEEDED(hr)) hr = file->Save(path.c_str(), TRUE);
  if (FAILED(hr)) {
    setError(hr);
    return false;
  }
  return true;
}

bool load(const std::wstring& path, ShellLink& link) {
  ComPtr<IShellLinkW> shellLink;
  ComPtr<IPersistFile> file;
  if (!createLink(shellLink, file)) return false;
  HRESULT hr = file->Load(path.c_str(), STGM_READ);
  if (FAILED(hr)) {
    setError(hr);
    return false;
  }
  // Paths may be long ("\\?\" forms); arguments up to a command line's length.
  std::wstring buffer(32768, L'\0');
  const int capacity = static_cast<int>(buffer.size());
  // text() copies up to the first zero, so only what the latest call wrote is taken.
  auto text = [&buffer]() { return std::wstring(buffer.c_str()); };
  ShellLink result;
  // The path as stored: no environment strings expanded, no search for a moved target.
  if (SUCCEEDED(shellLink->GetPath(buffer.data(), capacity, nullptr, SLGP_RAWPATH))) result.targetPath = text();
  // Clearing the first unit before each call means a call that succeeds without writing yields an
  // empty string rather than the previous field.
  buffer[0] = L'\0';
  if (SUCCEEDED(shellLink->GetWorkingDirectory(buffer.data(), capacity))) result.workingFolder = text();
  buffer[0] = L'\0';
  if (SUCCEEDED(shellLink->GetArguments(buffer.data(), capacity))) result.arguments = text();
  buffer[0] = L'\0';
  int iconIndex = 0;
  if (SUCCEEDED(shellLink->GetIconLocation(buffer.data(), capacity, &iconIndex))) {
    result.iconLocation = text();
    result.iconIndex = iconIndex;
  }
  buffer[0] = L'\0';
  if (SUCCEEDED(shellLink->GetDescription(buffer.data(), capacity))) result.description = text();
  // A getter that fails just leaves its field empty; only a failed create or Load fails the whole
  // call.
  link = result;
  return true;
}

}  // namespace utility::shelllink
