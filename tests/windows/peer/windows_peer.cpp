// The second process of the Windows tests.
//   corvane_windows_peer post <class name> <burst>
//     posts <burst> messages 11126 (wParam = their index) and then 11124 (wParam 1603)
//     to the window of that class; the exit code is the number of refused posts
//     (200 when no window was found).
#include <cstdlib>
#include <string>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"post" && argc == 4) return postBurst(argv[2], std::wcstol(argv[3], nullptr, 10));
  return 100;
}
