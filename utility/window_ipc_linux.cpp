#include "utility/window_ipc.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/task.h"
#include "utility/wintypes.h"

namespace utility {

namespace {

constexpr const char* kSuffix = ".wnd";

// The pipe is asked for this many bytes: room for 13107 records, more than a Windows
// thread's queue holds. The system may refuse (a user over the pipe-buffer limit).
constexpr int kPipeBytes = 256 * 1024;
// The UI thread takes at most this many bytes from the pipe at a time, so that the
// messages held in the process stay few and the pipe keeps the rest.
constexpr std::size_t kReadBytes = 4080;

// A record: marker, message, wParam, lParam, check word (all 32-bit, host order).
constexpr std::uint32_t kMarker = 0x3157'4D43u;  // "CMW1"
static_assert(kWindowMessageRecordSize == 5 * sizeof(std::uint32_t));
static_assert(kWindowMessageRecordSize <= PIPE_BUF, "a record must be written in one piece");

std::uint32_t checkWord(const std::uint32_t words[4]) {
  std::uint32_t hash = 2166136261u;  // FNV-1a over the 16 bytes
  const auto* bytes = reinterpret_cast<const unsigned char*>(words);
  for (std::size_t i = 0; i < 16; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

struct Message {
  std::uint32_t message;
  std::int32_t wParam;
  std::int32_t lParam;
};

bool decode(const char* bytes, Message& out) {
  std::uint32_t words[5];
  std::memcpy(words, bytes, sizeof(words));
  if (words[0] != kMarker || words[4] != checkWord(words)) return false;
  out.message = words[1];
  out.wParam = static_cast<std::int32_t>(words[2]);
  out.lParam = static_cast<std::int32_t>(words[3]);
  return true;
}

bool isDelivered(std::uint32_t message) { return message == WM_COPYDATA || message > WM_USER; }

// A write that does not raise SIGPIPE when the pipe has no reader (it fails with EPIPE).
ssize_t writeQuietly(int fd, const std::string& bytes) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  ssize_t written = ::write(fd, bytes.data(), bytes.size());
  int saved = errno;
  if (written < 0 && saved == EPIPE && !wasPending) {
    timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return written;
}

// The write end of a live endpoint at path (one that a receiver is reading), or -1
// with errno set: ENXIO when nobody reads it (a leftover), ENOENT when there is none.
int openLive(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

// "Not found" in the FindWindow sense: nothing there, or a pipe nobody reads.
DWORD findError(int err) {
  if (err == ENOENT || err == ENXIO || err == ENOTDIR || err == ELOOP) return kErrorFileNotFound;
  return winErrorFromErrno(err);
}

// The main loop's source for a receiving endpoint: ready while messages that were
// read are waiting, or the pipe has more.
struct EndpointSource {
  GSource base;
  WindowIPC* endpoint;
  WindowIPC::Receiver* receiver;
  gpointer tag;
};

}  // namespace

struct WindowIPC::Receiver {
  int writeFd = -1;     // our own write end: posts to ourselves, and the pipe never reports a hang-up
  std::string path;     // the endpoint's host path
  dev_t device = 0;     // the pipe's identity, so that only our own name is removed
  ino_t inode = 0;
  std::size_t capacity = 0;
  std::string carry;    // bytes read that do not yet make a whole record
  std::deque<Message> pending;
  GSource* source = nullptr;

  // Takes what the pipe holds (up to kReadBytes) and keeps the messages for the handler.
  void readPipe(int fd) {
    char buffer[kReadBytes];
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) return;
    carry.append(buffer, static_cast<std::size_t>(got));
    std::size_t at = 0;
    Message m{};
    while (carry.size() - at >= kWindowMessageRecordSize) {
      if (!decode(carry.data() + at, m)) {
        ++at;  // not a record here: look one byte further
        continue;
      }
      if (isDelivered(m.message)) pending.push_back(m);
      at += kWindowMessageRecordSize;
    }
    carry.erase(0, at);
  }
};

namespace {

gboolean sourcePrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return !reinterpret_cast<EndpointSource*>(source)->receiver->pending.empty();
}

gboolean sourceCheck(GSource* source) {
  auto* s = reinterpret_cast<EndpointSource*>(source);
  return !s->receiver->pending.empty() || (g_source_query_unix_fd(source, s->tag) & G_IO_IN) != 0;
}

gboolean sourceDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<EndpointSource*>(source)->endpoint->receiveOne();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_endpointFuncs = {sourcePrepare, sourceCheck, sourceDispatch, nullptr, nullptr, nullptr};

std::atomic<unsigned> g_createCounter{0};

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

std::string encodeWindowMessage(unsigned message, long long wParam, long long lParam) {
  std::uint32_t words[5] = {kMarker, static_cast<std::uint32_t>(message), static_cast<std::uint32_t>(wParam),
                            static_cast<std::uint32_t>(lParam), 0};
  words[4] = checkWord(words);
  return std::string(reinterpret_cast<const char*>(words), sizeof(words));
}

WindowIPC::WindowIPC() = default;

WindowIPC::~WindowIPC() { close(); }

void WindowIPC::close() {
  if (receiver_ != nullptr) {
    Receiver& r = *receiver_;
    if (r.source != nullptr) {
      g_source_destroy(r.source);
      g_source_unref(r.source);
    }
    // The name is freed only while it is still ours: an endpoint that took it over keeps it.
    struct stat st{};
    if (::lstat(r.path.c_str(), &st) == 0 && st.st_dev == r.device && st.st_ino == r.inode) ::unlink(r.path.c_str());
    if (r.writeFd >= 0) ::close(r.writeFd);
    receiver_.reset();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  handler_ = nullptr;
}

std::size_t WindowIPC::queueCapacity() const { return receiver_ != nullptr ? receiver_->capacity : 0; }

bool WindowIPC::create(const std::wstring& className, IWindowIPCHandle* handler, Existing existing) {
  auto* context = static_cast<GMainContext*>(UiDispatcher::mainContext());
  if (className.empty() || context == nullptr) return false;
  close();

  std::string folder = machine::runFolder();
  std::string path = folder + "/" + windowEndpointName(className);
  int live = openLive(path);
  if (live >= 0) {
    ::close(live);
    if (existing == Existing::Refuse) {
      SetLastError(kErrorAlreadyExists);
      return false;
    }
  }

  // The pipe is made under a name of its own and renamed into place in one step, so
  // that the endpoint's name always leads to a whole endpoint (a leftover one or ours).
  std::string fresh = path + "." + std::to_string(::getpid()) + "-" + std::to_string(g_createCounter++) + ".new";
  ::unlink(fresh.c_str());
  if (::mkfifo(fresh.c_str(), 0600) != 0) {
    SetLastError(winErrorFromErrno(errno));
    return false;
  }
  auto receiver = std::make_unique<Receiver>();
  int readFd = ::open(fresh.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  receiver->writeFd = readFd >= 0 ? ::open(fresh.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  struct stat st{};
  if (receiver->writeFd < 0 || ::fstat(readFd, &st) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
    SetLastError(winErrorFromErrno(errno));
    if (readFd >= 0) ::close(readFd);
    if (receiver->writeFd >= 0) ::close(receiver->writeFd);
    ::unlink(fresh.c_str());
    return false;
  }
  int bytes = ::fcntl(readFd, F_SETPIPE_SZ, kPipeBytes);
  if (bytes < 0) bytes = ::fcntl(readFd, F_GETPIPE_SZ);
  receiver->capacity = bytes > 0 ? static_cast<std::size_t>(bytes) / kWindowMessageRecordSize : 0;
  if (receiver->capacity < kQueueCapacity) {
    writeLog("utility::WindowIPC::create", __LINE__, L"the message queue of %s holds only %d messages",
             className.c_str(), static_cast<int>(receiver->capacity));
  }
  receiver->path = path;
  receiver->device = st.st_dev;
  receiver->inode = st.st_ino;

  GSource* source = g_source_new(&g_endpointFuncs, sizeof(EndpointSource));
  auto* s = reinterpret_cast<EndpointSource*>(source);
  s->endpoint = this;
  s->receiver = receiver.get();
  s->tag = g_source_add_unix_fd(source, readFd, G_IO_IN);
  // Window messages come before posted tasks, as in one Windows message queue: the
  // full installer's last message is sent before it exits, so it must be handled
  // before the task that reports the exit.
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_attach(source, context);
  receiver->source = source;

  receiver_ = std::move(receiver);
  fd_ = readFd;
  handler_ = handler;
  return true;
}

bool WindowIPC::open(const std::wstring& className) { return open(className, L""); }

bool WindowIPC::open(const std::wstring& className, const std::wstring& windowName) {
  close();
  std::string folder = machine::runFolder();
  int err = ENOENT;
  // Endpoints have an empty title: a window name other than "any" never matches.
  if (windowName.empty()) {
    if (!className.empty()) {
      fd_ = openLive(folder + "/" + windowEndpointName(className));
      if (fd_ < 0) err = errno;
    } else if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        std::size_t suffix = std::strlen(kSuffix);
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSuffix) != 0) continue;
        fd_ = openLive(folder + "/" + name);
        if (fd_ >= 0) break;
      }
      ::closedir(dir);
    }
  }
  if (fd_ >= 0) {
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
  int fd = receiver_ != nullptr ? receiver_->writeFd : fd_;
  if (fd < 0) {
    SetLastError(kNoWindowError);
    return false;
  }
  std::string record = encodeWindowMessage(message, wParam, lParam);
  // One write of one record: whole or not at all, since it is smaller than PIPE_BUF.
  ssize_t written;
  do {
    written = writeQuietly(fd, record);
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(record.size())) return true;
  if (written < 0 && errno == EAGAIN) SetLastError(kQueueFullError);
  else if (written < 0 && errno == EPIPE) SetLastError(kNoWindowError);
  else SetLastError(winErrorFromErrno(written < 0 ? errno : EIO));
  return false;
}

void WindowIPC::receiveOne() {
  if (receiver_ == nullptr) return;
  Receiver& r = *receiver_;
  if (r.pending.empty()) r.readPipe(fd_);
  if (r.pending.empty()) return;
  Message m = r.pending.front();
  r.pending.pop_front();
  IWindowIPCHandle* handler = handler_;
  if (handler == nullptr) return;
  // The handler may close this endpoint: nothing here touches it afterwards.
  handler->onHandleWindowIPC(m.message, m.wParam, m.lParam);
}

}  // namespace utility
