// Window-message endpoints between processes.
//
// A receiving endpoint (create) stands for a hidden window of a named class; a
// sending endpoint (open) finds such a window by its class name and posts numbered
// messages with two integer arguments to it. Posting never waits for the handler.
// Handlers run on the UI thread, one message at a time, in arrival order, before
// tasks posted after the message was sent. Message numbers above WM_USER (1024) and
// WM_COPYDATA (74) reach the handler; others are dropped as the default window
// procedure would.
//
// Windows (window_ipc_win.cpp): the endpoint is a message-only window (parent
// HWND_MESSAGE) of the UI thread, found with FindWindowExW(HWND_MESSAGE, ...) and
// reached with PostMessageW; the thread's message queue keeps the messages (10,000
// by default). A window ends with its process, so there are no leftovers.
//
// Linux (window_ipc_linux.cpp): the endpoint is a named pipe (FIFO) in the machine's
// run/ folder, named by the class name. Like a thread's message queue on Windows, the
// pipe lives in the kernel: it keeps at least kQueueCapacity messages while the
// receiver is busy or stopped, and a sender may post and exit at once; a post fails
// only when the queue is full or the receiver has gone. Each message is one record of
// fixed size, written in one write, so records of concurrent senders never interleave
// and arrive in the order they were posted; a record carries a marker and a check
// word, so bytes that are not a record are skipped and the records after them still
// arrive. The receiving pipe is read by the UI thread's main loop. The run/ folder is
// 0700 and the pipe 0600: only the same user can reach an endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace utility {

// The Windows headers define both as macros of the same values.
#ifndef WM_COPYDATA
inline constexpr unsigned WM_COPYDATA = 74;
#endif
#ifndef WM_USER
inline constexpr unsigned WM_USER = 1024;
#endif

class IWindowIPCHandle {
 public:
  virtual ~IWindowIPCHandle() = default;
  // One message; the result is ignored. wParam and lParam travel as 32-bit values
  // and arrive sign-extended (an error code of -1 arrives as -1).
  virtual long onHandleWindowIPC(unsigned message, long long wParam, long long lParam) = 0;
};

class WindowIPC {
 public:
  // Windows keeps up to 10,000 posted messages for a thread; an endpoint keeps at
  // least as many (when the system grants the pipe its size, see create).
  static constexpr std::size_t kQueueCapacity = 10000;
  // GetLastError after a failed post: the queue is full (ERROR_NOT_ENOUGH_QUOTA), or
  // there is no window to post to (ERROR_INVALID_WINDOW_HANDLE).
  static constexpr unsigned kQueueFullError = 1816;
  static constexpr unsigned kNoWindowError = 1400;

  // What create does when a live endpoint of the class exists in another process.
  enum class Existing { Refuse, TakeOver };

  WindowIPC();
  ~WindowIPC();
  WindowIPC(const WindowIPC&) = delete;
  WindowIPC& operator=(const WindowIPC&) = delete;

  // Receiving end, on the UI thread (the dispatcher must exist). False when the
  // endpoint cannot be made; with Existing::Refuse also when a live endpoint of that
  // class exists (GetLastError: ERROR_ALREADY_EXISTS). With Existing::TakeOver such
  // an endpoint is replaced: later senders reach this one, while the other keeps
  // what was already posted to it. A leftover of a process that has ended is always
  // replaced.
  bool create(const std::wstring& className, IWindowIPCHandle* handler, Existing existing = Existing::Refuse);

  // Sending end: finds a live endpoint by class name (and window name; endpoints
  // have an empty title, and an empty name means "any").
  bool open(const std::wstring& className);
  bool open(const std::wstring& className, const std::wstring& windowName);

  // Queues the message without waiting; false (GetLastError says why) when no
  // endpoint is open, the receiver has gone or its queue is full.
  bool post(unsigned message, long long wParam, long long lParam);

  // Ends the endpoint: a receiving one stops receiving and its name is freed (unless
  // another endpoint has taken it over); a sending one is forgotten. A receiving one
  // is closed on the thread that made it (on Windows its window is destroyed).
  void close();

  bool hasWindow() const { return fd_ >= 0 || window_ != 0; }
  // How many messages the receiving queue holds at most (0 for a sending endpoint);
  // on Windows the system's default quota of a thread's queue.
  std::size_t queueCapacity() const;

  // Handles one waiting message (Linux: called by the main loop's source; Windows:
  // takes one message of the endpoint's window off the queue, when there is one).
  void receiveOne();
  struct Receiver;

 private:
  int fd_ = -1;                // Linux: the pipe's read end (receiving) or write end (sending)
  std::uintptr_t window_ = 0;  // Windows: the window made (receiving) or found (sending), an HWND
  IWindowIPCHandle* handler_ = nullptr;
  std::unique_ptr<Receiver> receiver_;  // the receiving side's state
};

// Linux endpoints only.
// Host file name of the endpoint of className inside the run/ folder.
std::string windowEndpointName(const std::wstring& className);

// One message as it travels through the pipe (the record a post writes).
std::string encodeWindowMessage(unsigned message, long long wParam, long long lParam);
inline constexpr std::size_t kWindowMessageRecordSize = 20;

}  // namespace utility
