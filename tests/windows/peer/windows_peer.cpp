// The second process of the Windows tests.
//   corvane_windows_peer post <class name> <burst>
//     posts <burst> messages 11126 (wParam = their index) and then 11124 (wParam 1603)
//     to the window of that class; the exit code is the number of refused posts
//     (200 when no window was found).
//   corvane_windows_peer mutex <mutex name> <ready event> <go event>
//     creates and takes the named mutex, sets the ready event, waits for the go event
//     (at most a minute) and then ends abruptly, without closing anything.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "utility/named_mutex.h"
#include "utility/window_ipc.h"

namespace {

int postBurst(const std::wstring& className, int burst) {
  utility::WindowIPC client;
  if (!client.open(className)) return 200;
  int refused = 0;
  for (int i = 0; i < burst; ++i) refused += client.post(11126, i, 0) ? 0 : 1;
  refused += client.post(11124, 1603, 0) ? 0 : 1;
  return refused > 199 ? 199 : refused;
}

int holdMutex(const std::wstring& name, const std::wstring& ready, const std::wstring& go) {
  HANDLE readyEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
  HANDLE goEvent = OpenEventW(SYNCHRONIZE, FALSE, go.c_str());
  if (readyEvent == nullptr || goEvent == nullptr) return 101;
  utility::MutexHandle held = utility::createMutex(name, true, true);
  if (!held.valid() || !held.owner()) return 102;
  SetEvent(readyEvent);
  WaitForSingleObject(goEvent, 60000);
  TerminateProcess(GetCurrentProcess(), 3);  // as a crash would: the system closes the handles
  return 103;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"post" && argc == 4) return postBurst(argv[2], std::wcstol(argv[3], nullptr, 10));
  if (mode == L"mutex" && argc == 5) return holdMutex(argv[2], argv[3], argv[4]);
  return 100;
}
