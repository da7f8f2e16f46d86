// Window-message endpoints between processes.
//
// A receiving endpoint (create) stands for a hidden window of a named class; a
// sending endpoint (open) finds such a window by its class name and posts numbered
// messages with two integer arguments to it. Posting never waits for the handler.
//
// Here an endpoint is a Unix datagram socket in the machine's run/ folder, named by
// the class name. The receiving socket is watched by the UI thread's main loop, so
// handlers run on the UI thread, one message at a time, in arrival order. Message
// numbers above WM_USER (1024) and WM_COPYDATA (74) reach the handler; others are
// dropped as the default window procedure would. Datagrams from another user or of
// the wrong size are refused.
#pragma once

#include <cstdint>
#include <string>

namespace utility {

inline constexpr unsigned WM_COPYDATA = 74;
inline constexpr unsigned WM_USER = 1024;

class IWindowIPCHandle {
 public:
  virtual ~IWindowIPCHandle() = default;
  // One message; the result is ignored. wParam and lParam travel as 32-bit values
  // and arrive sign-extended (an error code of -1 arrives as -1).
  virtual long onHandleWindowIPC(unsigned message, long long wParam, long long lParam) = 0;
};

class WindowIPC {
 public:
  WindowIPC() = default;
  ~WindowIPC();
  WindowIPC(const WindowIPC&) = delete;
  WindowIPC& operator=(const WindowIPC&) = delete;

  // Receiving end, on the UI thread (the dispatcher must exist). False when the
  // endpoint cannot be made, e.g. a live endpoint of that class already exists.
  bool create(const std::wstring& className, IWindowIPCHandle* handler);

  // Sending end: finds a live endpoint by class name (and window name; endpoints
  // have an empty title, and an empty name means "any").
  bool open(const std::wstring& className);
  bool open(const std::wstring& className, const std::wstring& windowName);

  // Non-blocking post; false when no endpoint is open or the message cannot be queued.
  bool post(unsigned message, long long wParam, long long lParam);

  bool hasWindow() const { return socket_ >= 0; }

  // Handles one waiting datagram (called by the main loop's watch).
  void receiveOne();

 private:
  void reset();

  int socket_ = -1;              // the endpoint: bound (receiving) or connected (sending)
  std::uintptr_t reserved_ = 0;  // not used
  IWindowIPCHandle* handler_ = nullptr;
  bool receiving_ = false;
  std::string boundPath_;        // host path of a socket this object created
  unsigned sourceId_ = 0;        // GLib source id in the UI context
  void* source_ = nullptr;       // the GSource
};

// Host file name of the endpoint of className inside the run/ folder.
std::string windowEndpointName(const std::wstring& className);

}  // namespace utility
