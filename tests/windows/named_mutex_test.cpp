// Named mutexes (CreateMutexW) across processes, under Wine or Windows.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "utility/named_mutex.h"

using namespace utility;

namespace {

// Names of this run only, so that nothing left by another run is met.
std::wstring uniqueName(const wchar_t* what) {
  // The process id keeps names apart between runs, and `what` keeps them apart between tests. For
  // example, uniqueName(L"held") in process 4242 gives "corvane-test-held-4242".
  return std::wstring(L"corvane-test-") + what + L"-" + std::to_wstring(GetCurrentProcessId());
}

// Whether a mutex object of that name exists, asked of the system directly.
bool mutexExists(const std::wstring& name) {
  // OpenMutexW fails when no object has that name. A handle it does open is closed at once, so the
  // check never keeps the object alive; the tests rely on the name vanishing later.
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

std::wstring peerPath() {
  wchar_t self[MAX_PATH];
  // n counts the characters written. The peer is looked for beside this executable. Without a
  // separator, find_last_of gives npos, and npos + 1 wraps to 0, so only the bare file name is
  // returned.
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"corvane_windows_peer.exe";
}

}  // namespace

TEST(WindowsNamedMutex, ASecondCreateSeesTheFirstUntilEveryHandleIsClosed) {
  const std::wstring name = uniqueName(L"same-process");
  EXPECT_FALSE(mutexExists(name));
  MutexHandle first = createMutex(name, true, true);
  ASSERT_TRUE(first.valid());
  EXPECT_TRUE(first.owner());
  // GetLastError is read right after createMutex, before any other API call, so it still holds
  // that call's result.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(mutexExists(name));

  // The object now exists, so a create with the second flag true is refused and leaves
  // ERROR_ALREADY_EXISTS.
  MutexHandle refused = createMutex(name, false, true);
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // With the second flag false, the existing object is opened instead. owner() false marks that
  // this handle did not create it.
  MutexHandle opened = createMutex(name, true, false);
  ASSERT_TRUE(opened.valid());
  EXPECT_FALSE(opened.owner());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  MutexHandle other = createMutex(uniqueName(L"other"), false, true);
  EXPECT_TRUE(other.valid());
  EXPECT_TRUE(other.owner());

  // A handle moved keeps the object; the object lives while any handle is open.
  MutexHandle moved = std::move(first);
  // The moved-from handle is left invalid, and owner() travels with the move.
  EXPECT_FALSE(first.valid());
  EXPECT_TRUE(moved.owner());
  moved.close();
  // The handle in opened still holds the object. Only after the last handle closes does the name
  // disappear, and a new create reports owner() again.
  EXPECT_TRUE(mutexExists(name));
  opened.close();
  EXPECT_FALSE(mutexExists(name));
  MutexHandle again = createMutex(name, false, true);
  EXPECT_TRUE(again.valid());
  EXPECT_TRUE(again.owner());
}

TEST(WindowsNamedMutex, HeldByASecondProcessUntilThatProcessEnds) {
  const std::wstring name = uniqueName(L"held");
  const std::wstring readyName = uniqueName(L"ready"), goName = uniqueName(L"go");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(go, nullptr);
  // The path is quoted so a folder with spaces stays one argument. The order mode, mutex, ready,
  // go must match what the peer's wmain expects.
  std::wstring command = L"\"" + peerPath() + L"\" mutex " + name + L" " + readyName + L" " + goName;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  CloseHandle(pi.hThread);
  HANDLE waits[2] = {ready, pi.hProcess};
  // This waits for either the ready event or the peer's exit. If the peer fails early (exit 101 or
  // 102), the process handle wakes the wait as WAIT_OBJECT_0 + 1, and the test reports the exit
  // code instead of waiting the full minute.
  DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 60000);
  DWORD peerExit = 0;
  if (woke != WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &peerExit);
  ASSERT_EQ(woke, WAIT_OBJECT_0) << "the peer ended first with " << peerExit;

  EXPECT_TRUE(mutexExists(name));
  {
    MutexHandle mine = createMutex(name, false, true);
    EXPECT_FALSE(mine.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  }
  {
    MutexHandle opened = createMutex(name, false, false);
    EXPECT_TRUE(opened.valid());
    EXPECT_FALSE(opened.owner());
  }
  {
    // Taken by the peer's thread: not ours to take.
    HANDLE raw = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(raw, nullptr);
    // A zero timeout only polls. WAIT_TIMEOUT shows that a thread of the peer owns the mutex.
    EXPECT_EQ(WaitForSingleObject(raw, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(raw);
  }

  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, &peerExit);
  // Exit code 3 is the one the peer passes to TerminateProcess.
  EXPECT_EQ(peerExit, 3u);  // ended abruptly, closing nothing itself
  CloseHandle(pi.hProcess);
  // The system closed the terminated peer's handles, so the object is gone. A fresh create then
  // reports ERROR_SUCCESS, not ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(mutexExists(name));
  MutexHandle after = createMutex(name, false, true);
  EXPECT_TRUE(after.valid());
  EXPECT_TRUE(after.owner());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(ready);
  CloseHandle(go);
}
