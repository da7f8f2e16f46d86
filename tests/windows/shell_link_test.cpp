// Shell links written and read through utility/shell_link under Wine, checked with the
// shell's own link object: what the shell resolves is the target, arguments, folder
// and icon that were written.
#include "utility/shell_link.h"
#include "utility/wintypes.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace shelllink = utility::shelllink;

// COM on the test thread, as the process entry initialises it for the UI thread; a
// folder of its own with a target program in it.
class WindowsShellLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    folder_ = std::wstring(temp) + L"corvane-link-" + std::to_wstring(GetCurrentProcessId()) + L"-\u6e38\u620f";
    CreateDirectoryW(folder_.c_str(), nullptr);
    // Wine keeps a link's target only in the ANSI code page (its link files carry no
    // UTF-16 base path), so the target's name stays within ASCII here; the folder, icon,
    // arguments and the link's own name are Chinese.
    targetFolder_ = std::wstring(temp) + L"corvane-target-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(targetFolder_.c_str(), nullptr);
    target_ = targetFolder_ + L"\\player (x86).exe";
    HANDLE h = CreateFileW(target_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "MZ", 2, &written, nullptr);
    CloseHandle(h);
  }
  void TearDown() override {
    for (const std::wstring& f : created_) DeleteFileW(f.c_str());
    DeleteFileW(target_.c_str());
    RemoveDirectoryW(folder_.c_str());
    RemoveDirectoryW(targetFolder_.c_str());
    CoUninitialize();
  }
  std::wstring linkPath(const std::wstring& name) {
    created_.push_back(folder_ + L"\\" + name + L".lnk");
    return created_.back();
  }

  // The link as the shell resolves it.
  struct Resolved {
    HRESULT load = E_FAIL;
    std::wstring path, arguments, folder, icon;
    int iconIndex = -1;
  };
  static Resolved resolve(const std::wstring& file) {
    Resolved r;
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
      return r;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      r.load = persist->Load(file.c_str(), STGM_READ);
      wchar_t buffer[1024];
      if (SUCCEEDED(r.load)) {
        buffer[0] = 0;
        link->GetPath(buffer, 1024, nullptr, 0);
        r.path = buffer;
        buffer[0] = 0;
        link->GetArguments(buffer, 1024);
        r.arguments = buffer;
        buffer[0] = 0;
        link->GetWorkingDirectory(buffer, 1024);
        r.folder = buffer;
        buffer[0] = 0;
        link->GetIconLocation(buffer, 1024, &r.iconIndex);
        r.icon = buffer;
      }
      persist->Release();
    }
    link->Release();
    return r;
  }

  std::wstring folder_, targetFolder_, target_;
  std::vector<std::wstring> created_;
};

TEST_F(WindowsShellLink, TheShellResolvesWhatWasSaved) {
  struct Case {
    const wchar_t* name;
    std::wstring arguments;
    int iconIndex;
  } cases[] = {
      {L"\u5feb\u6377\u65b9\u5f0f game", L"-vm=\"100\" -pkg=com.\u6e38\u620f.x", 0},
      {L"no arguments", L"", 2},
  };
  for (const Case& c : cases) {
    std::wstring file = linkPath(c.name);
    SCOPED_TRACE(testing::Message() << "arguments " << c.arguments.size());
    shelllink::ShellLink link;
    link.targetPath = target_;
    link.workingFolder = folder_;
    link.arguments = c.arguments;
    link.iconLocation = folder_ + L"\\game.ico";
    link.iconIndex = c.iconIndex;
    ASSERT_TRUE(shelllink::save(link, file)) << utility::GetLastError();
    ASSERT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "the file is where it was asked";

    Resolved r = resolve(file);
    ASSERT_TRUE(SUCCEEDED(r.load));
    EXPECT_EQ(r.path, target_);
    EXPECT_EQ(r.arguments, c.arguments);
    EXPECT_EQ(r.folder, folder_);
    EXPECT_EQ(r.icon, link.iconLocation);
    EXPECT_EQ(r.iconIndex, c.iconIndex);

    // And read back through load.
    shelllink::ShellLink back;
    ASSERT_TRUE(shelllink::load(file, back));
    EXPECT_EQ(back.targetPath, target_);
    EXPECT_EQ(back.arguments, c.arguments);
    EXPECT_EQ(back.workingFolder, folder_);
    EXPECT_EQ(back.iconLocation, link.iconLocation);
    EXPECT_EQ(back.iconIndex, c.iconIndex);
  }
}

TEST_F(WindowsShellLink, SavingAgainReplacesTheLink) {
  std::wstring file = linkPath(L"again");
  shelllink::ShellLink link;
  link.targetPath = target_;
  link.workingFolder = folder_;
  link.arguments = L"-first";
  ASSERT_TRUE(shelllink::save(link, file));
  link.arguments = L"";
  link.workingFolder = L"C:\\";
  ASSERT_TRUE(shelllink::save(link, file));
  Resolved r = resolve(file);
  ASSERT_TRUE(SUCCEEDED(r.load));
  EXPECT_EQ(r.arguments, L"");
  EXPECT_EQ(r.folder, L"C:\\");
}

TEST_F(WindowsShellLink, FailuresAreReported) {
  shelllink::ShellLink link;
  link.targetPath = target_;
  utility::SetLastError(0);
  EXPECT_FALSE(shelllink::save(link, folder_ + L"\\missing folder\\x.lnk"));
  EXPECT_NE(utility::GetLastError(), 0u);
  shelllink::ShellLink back;
  back.arguments = L"unchanged";
  utility::SetLastError(0);
  EXPECT_FALSE(shelllink::load(folder_ + L"\\absent.lnk", back));
  EXPECT_NE(utility::GetLastError(), 0u);
  EXPECT_EQ(back.arguments, L"unchanged");
}

}  // namespace
