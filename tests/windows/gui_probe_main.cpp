// A GUI-subsystem program built like the installer (static runtime, WinMain entry), started
// by WindowsSmokeGuiProgram. Its exit code tells what worked: 42 when a thread of the C++
// runtime ran and an exception crossed back to the caller; other values name the step that
// failed.
#include <windows.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  std::exception_ptr error;
  std::wstring seen;
  std::thread worker([&] {
    try {
      seen = commandLine;
      throw std::runtime_error("from the worker");
    } catch (...) {
      error = std::current_exception();
    }
  });
  worker.join();
  if (seen != L"--probe \u5E03\u5C40") return 2;
  try {
    if (error) std::rethrow_exception(error);
    return 3;
  } catch (const std::runtime_error& e) {
    return std::string(e.what()) == "from the worker" ? 42 : 4;
  }
}
