/*
 * Connects processes through hidden message-only windows. create registers a window class and
 * makes a window whose creation parameter is this endpoint, and open finds another process's
 * window by class and/or window name. post queues a message with 32-bit parameters to the window
 * that was created or found, and receiveOne pumps one queued message, which the window procedure
 * hands to the handler. The endpoint pointer reaches the window procedure through the window's
 * user data, set on WM_NCCREATE. close clears that pointer before destroying the window. Failures
 * are reported through the last error code.
 */
#include "utility/window_ipc.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "utility/task.h"

namespace utility {

static_assert(WM_COPYDATA == 74 && WM_USER == 1024);

namespace {

HWND toWindow(std::uintptr_t value) { return reinterpret_cast<HWND>(value); }

}  // namespace

// Present only on an endpoint that created its own window. Its presence is what lets close destroy
// and unregister, and lets deliver and receiveOne act; an endpoint that only opened a window has
// none.
struct WindowIPC::Receiver {
  std::wstring className;

  // From the window procedure: hands the message to the endpoint's handler while the
  // window is still the endpoint's.
  static void deliver(WindowIPC* endpoint, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null receiver_ means the endpoint is closed or only opened a window, and a different
    // window_ means the message was for a window this endpoint no longer holds; either way the
    // message is dropped.
    if (endpoint->receiver_ == nullptr || toWindow(endpoint->window_) != window || endpoint->handler_ == nullptr) {
      return;
    }
    // Both travel as 32-bit values and arrive sign-extended, as on Linux.
    endpoint->handler_->onHandleWindowIPC(message, static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam)),
                                          static_cast<std::int32_t>(static_cast<std::uint32_t>(lParam)));
  }
};

namespace {

// Only WM_COPYDATA and messages strictly above WM_USER reach the handler; WM_USER itself and all
// system messages get default processing.
bool isDelivered(UINT message) { return message == WM_COPYDATA || message > WM_USER; }

LRESULT CALLBACK endpointProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE arrives during CreateWindowExW, before the window has an endpoint; lpCreateParams
  // is the endpoint pointer that create passed as the last argument.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (!isDelivered(message)) return DefWindowProcW(window, message, wParam, lParam);
  auto* endpoint = reinterpret_cast<WindowIPC*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (endpoint != nullptr) WindowIPC::Receiver::deliver(endpoint, window, message, wParam, lParam);
  // A delivered message returns 0 whether or not an endpoint was still attached.
  return 0;
}

}  // namespace

WindowIPC::WindowIPC() = default;

WindowIPC::~WindowIPC() { close(); }

// Only a window this endpoint created is destroyed; a window found by open belongs to someone else
// and is just forgotten. User data is cleared first so that messages handled while DestroyWindow
// runs find no endpoint.
void WindowIPC::close() {
  HWND window = toWindow(window_);
  if (receiver_ != nullptr && window != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    // Refused while another window of the class exists (a take-over): that is fine.
    UnregisterClassW(receiver_->className.c_str(), GetModuleHandleW(nullptr));
  }
  receiver_.reset();
  window_ = 0;
  handler_ = nullptr;
}

// An endpoint that only opened a window receives nothing, so its capacity is 0.
std::size_t WindowIPC::queueCapacity() const { return receiver_ != nullptr ? kQueueCapacity : 0; }

bool WindowIPC::create(const std::wstring& className, IWindowIPCHandle* handler, Existing existing) {
  if (className.empty() || !UiDispatcher::exists()) return false;
  close();
  // With Existing::Refuse an existing window of the class makes create fail with
  // ERROR_ALREADY_EXISTS; otherwise a second window of the same class is made alongside it.
  if (existing == Existing::Refuse && FindWindowExW(HWND_MESSAGE, nullptr, className.c_str(), nullptr) != nullptr) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.style = CS_DBLCLKS;
  cls.lpfnWndProc = endpointProc;
  cls.hInstance = instance;
  cls.lpszClassName = className.c_str();
  RegisterClassW(&cls);  // already registered by an earlier endpoint of this process: fine
  auto receiver = std::make_unique<Receiver>();
  receiver->className = className;
  // On failure, receiver_ is reset so that the endpoint is left closed. The error code is saved
  // across the reset so the caller sees why CreateWindowExW failed.
  receiver_ = std::move(receiver);
  HWND window = CreateWindowExW(0, className.c_str(), L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                this);
  if (window == nullptr) {
    DWORD error = GetLastError();
    receiver_.reset();
    SetLastError(error);
    return false;
  }
  window_ = reinterpret_cast<std::uintptr_t>(window);
  handler_ = handler;
  return true;
}

bool WindowIPC::open(const std::wstring& className) { return open(className, L""); }

// An empty class or window name is passed as null, which matches any; with both empty, the first
// message-only window found is taken.
bool WindowIPC::open(const std::wstring& className, const std::wstring& windowName) {
  close();
  // The code is cleared first so that a lookup that simply found nothing can be told from one that
  // failed.
  SetLastError(ERROR_SUCCESS);
  HWND found = FindWindowExW(HWND_MESSAGE, nullptr, className.empty() ? nullptr : className.c_str(),
                             windowName.empty() ? nullptr : windowName.c_str());
  if (found == nullptr) {
    // FindWindowExW leaves the code at 0 (or 2) when there is simply no such window.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  window_ = reinterpret_cast<std::uintptr_t>(found);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool WindowIPC::post(unsigned message, long long wParam, long long lParam) {
  HWND window = toWindow(window_);
  if (window == nullptr) {
    SetLastError(kNoWindowError);
    return false;
  }
  // 32-bit values, as the 32-bit program's WPARAM and LPARAM are.
  auto w = static_cast<WPARAM>(static_cast<std::uint32_t>(wParam));
  // wParam keeps its low 32 bits zero-extended, and lParam is sign-extended. For example, wParam
  // -1 arrives as 4294967295 and lParam 4294967295 arrives as -1.
  auto l = static_cast<LPARAM>(static_cast<std::int32_t>(static_cast<std::uint32_t>(lParam)));
  return PostMessageW(window, message, w, l) != FALSE;  // GetLastError says why not
}

// Handles at most one queued message for this window and never waits; the dispatch runs
// endpointProc, which passes delivered messages to the handler.
void WindowIPC::receiveOne() {
  HWND window = toWindow(window_);
  if (receiver_ == nullptr || window == nullptr) return;
  MSG msg{};
  if (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace utility
