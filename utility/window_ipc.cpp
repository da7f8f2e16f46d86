#include "utility/window_ipc.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/task.h"
#include "utility/wintypes.h"

namespace utility {

namespace {

constexpr const char* kSuffix = ".wnd";

// One posted message on the wire.
struct Datagram {
  std::uint32_t message;
  std::int32_t wParam;
  std::int32_t lParam;
};
static_assert(sizeof(Datagram) == 12, "the wire format is three 32-bit words");

// A socket address for a host path. Paths too long for sun_path are reached through
// an open handle of their folder (/proc/self/fd/N/name); folderFd is then >= 0 and
// must stay open until bind or connect has run.
struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
  int folderFd = -1;
  ~Address() {
    if (folderFd >= 0) ::close(folderFd);
  }
};

bool makeAddress(const std::string& folder, const std::string& name, Address& out) {
  std::string path = folder + "/" + name;
  out.addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(out.addr.sun_path)) {
    out.folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.folderFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(out.folderFd) + "/" + name;
    if (path.size() >= sizeof(out.addr.sun_path)) return false;
  }
  std::memcpy(out.addr.sun_path, path.c_str(), path.size() + 1);
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// A connected sending socket to folder/name, or -1 (errno set).
int connectTo(const std::string& folder, const std::string& name) {
  Address address;
  if (!makeAddress(folder, name, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address.addr), address.length) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool isSocket(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// "Not found" in the FindWindow sense: nothing there, or a socket nobody listens on.
DWORD findError(int err) {
  if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) return kErrorFileNotFound;
  return winErrorFromErrno(err);
}

gboolean onReadable(gint, GIOCondition, gpointer data) {
  static_cast<WindowIPC*>(data)->receiveOne();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::string windowEndpointName(const std::wstring& className) {
  std::string name = wideToUtf8(className);
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) c = '_';
  }
  if (!name.empty() && name[0] == '.') name[0] = '_';
  return name + kSuffix;
}

WindowIPC::~WindowIPC() { reset(); }

void WindowIPC::reset() {
  if (source_ != nullptr) {
    g_source_destroy(static_cast<GSource*>(source_));
    g_source_unref(static_cast<GSource*>(source_));
    source_ = nullptr;
    sourceId_ = 0;
  }
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (!boundPath_.empty()) ::unlink(boundPath_.c_str());
  boundPath_.clear();
  receiving_ = false;
  handler_ = nullptr;
}

bool WindowIPC::create(const std::wstring& className, IWindowIPCHandle* handler) {
  auto* context = static_cast<GMainContext*>(UiDispatcher::mainContext());
  if (className.empty() || context == nullptr) return false;
  reset();

  std::string folder = machine::runFolder();
  std::string name = windowEndpointName(className);
  std::string path = folder + "/" + name;

  // A live endpoint of this class already exists; a leftover of a crashed run is removed.
  if (isSocket(path)) {
    int probe = connectTo(folder, name);
    if (probe >= 0) {
      ::close(probe);
      return false;
    }
    ::unlink(path.c_str());
  }

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int on = 1;
  Address address;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 || !makeAddress(folder, name, address) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address.addr), address.length) != 0) {
    ::close(fd);
    return false;
  }
  ::chmod(path.c_str(), 0600);

  GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
  // Window messages come before posted tasks, as in one Windows message queue: the
  // full installer's last message is sent before it exits, so it must be handled
  // before the task that reports the exit.
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(source, G_SOURCE_FUNC(onReadable), this, nullptr);
  sourceId_ = g_source_attach(source, context);
  source_ = source;
  socket_ = fd;
  boundPath_ = path;
  receiving_ = true;
  handler_ = handler;
  return true;
}

bool WindowIPC::open(const std::wstring& className) { return open(className, L""); }

bool WindowIPC::open(const std::wstring& className, const std::wstring& windowName) {
  reset();
  std::string folder = machine::runFolder();
  int err = ENOENT;
  // Endpoints have an empty title: a window name other than "any" never matches.
  if (windowName.empty()) {
    if (!className.empty()) {
      socket_ = connectTo(folder, windowEndpointName(className));
      if (socket_ < 0) err = errno;
    } else if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() <= std::strlen(kSuffix) || name.compare(name.size() - 4, 4, kSuffix) != 0) continue;
        if (!isSocket(folder + "/" + name)) continue;
        socket_ = connectTo(folder, name);
        if (socket_ >= 0) break;
      }
      ::closedir(dir);
    }
  }
  if (socket_ >= 0) {
    SetLastError(kErrorSuccess);
    return true;
  }
  DWORD code = findError(err);
  SetLastError(code);
  if (code != kErrorSuccess && code != kErrorFileNotFound) {
    writeLog("utility::WindowIPC::open", __LINE__, L"className:%s, windowName:%s, error:%d", className.c_str(),
             windowName.c_str(), static_cast<int>(code));
  }
  return false;
}

bool WindowIPC::post(unsigned message, long long wParam, long long lParam) {
  if (socket_ < 0) return false;
  Datagram d{static_cast<std::uint32_t>(message), static_cast<std::int32_t>(wParam),
             static_cast<std::int32_t>(lParam)};
  ssize_t sent;
  if (receiving_) {
    // Posting to one's own window: send to the bound address.
    int fd = connectTo(machine::runFolder(), boundPath_.substr(boundPath_.rfind('/') + 1));
    if (fd < 0) return false;
    sent = ::send(fd, &d, sizeof(d), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
  } else {
    sent = ::send(socket_, &d, sizeof(d), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  if (sent != static_cast<ssize_t>(sizeof(d))) {
    SetLastError(winErrorFromErrno(errno));
    return false;
  }
  return true;
}

void WindowIPC::receiveOne() {
  if (socket_ < 0) return;
  Datagram d{};
  unsigned char spare[64];
  iovec parts[2] = {{&d, sizeof(d)}, {spare, sizeof(spare)}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t got = ::recvmsg(socket_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (got < 0) return;

  const ucred* sender = nullptr;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
      sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
  }
  if (sender == nullptr || sender->uid != ::geteuid()) return;                 // another user
  if (got != static_cast<ssize_t>(sizeof(d)) || (msg.msg_flags & MSG_TRUNC)) return;  // malformed
  if (d.message != WM_COPYDATA && d.message <= WM_USER) return;                // default procedure
  if (handler_ == nullptr) return;
  // The handler may destroy this endpoint: nothing here touches it afterwards.
  handler_->onHandleWindowIPC(d.message, d.wParam, d.lParam);
}

}  // namespace utility
