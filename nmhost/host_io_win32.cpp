#include "nmhost/host_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/secure.h"
#include "nmhost/framing.h"

namespace quenta {

// The browser's pipes are the standard handles. Both descriptors are put
// in binary mode before anything is read or written (the C library would
// otherwise turn "\n" into "\r\n" in the frames and stop reading at a
// 0x1A byte), then moved to private descriptors; descriptor 0 becomes NUL
// and descriptor 1 a copy of standard error, so that whatever else prints
// to standard output never reaches the reply pipe.
bool TakeProtocolStreams(int* requestFd, int* replyFd) {
  std::fflush(stdout);
  if (_setmode(0, _O_BINARY) == -1 || _setmode(1, _O_BINARY) == -1) return false;
  int in = _dup(0);
  int out = _dup(1);
  if (in < 0 || out < 0) {
    if (in >= 0) _close(in);
    if (out >= 0) _close(out);
    return false;
  }
  int null = _open("NUL", _O_RDWR | _O_BINARY);
  if (null < 0) {
    _close(in);
    _close(out);
    return false;
  }
  bool ok = _dup2(null, 0) == 0;
  if (_get_osfhandle(2) != -1) ok = _dup2(2, 1) == 0 && ok;
  else ok = _dup2(null, 1) == 0 && ok;
  _close(null);
  if (!ok) {
    _close(in);
    _close(out);
    return false;
  }
  *requestFd = in;
  *replyFd = out;
  return true;
}

// No crash dialog for this process. Windows Error Reporting may still
// collect a dump of a crashed host; excluding the host from it (as the
// undumpable process on Linux is) is not done yet, so this answers false.
bool ForbidCoreDumps() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return false;
}

namespace {

// The request pipe is read by a thread of its own, so that the end of the
// pipe is seen while the host's thread sits in a dialog. Windows has no
// poll for a pipe handle: PeekNamedPipe answers only for real pipes (not
// for what Wine makes of a Unix pipe, nor for a file), and while another
// thread reads a synchronous handle it would wait for that read. The
// reader keeps at most kReadAhead bytes that the host loop has not taken
// yet and waits while that much is queued.
class CRequestReader {
 public:
  static constexpr std::size_t kReadAhead = 1024 * 1024;

  // The reader of fd's handle, on a duplicate of it: closing the
  // descriptor never waits for the reader's pending read.
  static std::shared_ptr<CRequestReader> Start(int fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1) return nullptr;
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(handle),
                           ::GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return nullptr;
    auto reader = std::make_shared<CRequestReader>(fd);
    // The thread holds the reader too: at the process's end it may still be
    // waiting in its read, which ExitProcess ends.
    std::thread([reader, own] { reader->Run(own); }).detach();
    return reader;
  }

  explicit CRequestReader(int fd) : fd_(fd) {}
  ~CRequestReader() {
    for (std::string& c : chunks_) SecureWipe(&c[0], c.size());
  }
  CRequestReader(const CRequestReader&) = delete;
  CRequestReader& operator=(const CRequestReader&) = delete;

  int fd() const { return fd_; }

  // Up to size bytes, waiting for them; 0 at the end of the pipe, -1 when
  // reading it failed (the error in *error).
  int Read(char* out, std::size_t size, DWORD* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !chunks_.empty() || ended_; });
    if (chunks_.empty()) {
      *error = error_;
      return error_ ? -1 : 0;
    }
    std::string& front = chunks_.front();
    const std::size_t n = std::min(size, front.size() - taken_);
    std::memcpy(out, front.data() + taken_, n);
    taken_ += n;
    queued_ -= n;
    if (taken_ == front.size()) {
      SecureWipe(&front[0], front.size());
      chunks_.pop_front();
      taken_ = 0;
    }
    changed_.notify_all();
    return static_cast<int>(n);
  }

  // The page's end of the pipe has gone (or reading it failed); bytes read
  // before may still wait for the host loop.
  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  void Run(HANDLE handle) {
    char buffer[64 * 1024];
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ < kReadAhead; });
      }
      DWORD got = 0;
      const BOOL ok = ::ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
      const DWORD error = ok ? 0 : ::GetLastError();
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok || got == 0) {
        // A broken pipe is the page going away: the normal end.
        ended_ = true;
        error_ = error == ERROR_BROKEN_PIPE ? 0 : error;
        changed_.notify_all();
        break;
      }
      chunks_.emplace_back(buffer, got);
      SecureWipe(buffer, got);
      queued_ += got;
      changed_.notify_all();
    }
    ::CloseHandle(handle);
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  std::size_t taken_ = 0;   // of the first chunk
  std::size_t queued_ = 0;  // bytes not taken yet
  bool ended_ = false;
  DWORD error_ = 0;
};

std::mutex g_readerMutex;
std::shared_ptr<CRequestReader> g_reader;  // the host loop's

std::shared_ptr<CRequestReader> ReaderOf(int fd) {
  std::lock_guard<std::mutex> lock(g_readerMutex);
  return g_reader && g_reader->fd() == fd ? g_reader : nullptr;
}

}  // namespace

bool RequestPipeClosed(int requestFd) {
  // While the host loop runs, its reader knows.
  if (auto reader = ReaderOf(requestFd)) return reader->Ended();
  const intptr_t handle = _get_osfhandle(requestFd);
  if (handle == -1) return true;
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  if (::GetFileType(h) != FILE_TYPE_PIPE) return false;  // a file or console: never "closed" early
  DWORD available = 0;
  // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE, also while
  // unread bytes remain. Other failures say nothing about the page.
  if (::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

bool CFdMessageWriter::WriteMessage(const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(4 + body.size(), '\0');
  std::memcpy(&frame[0], &length, 4);
  if (!body.empty()) std::memcpy(&frame[4], body.data(), body.size());
  std::size_t done = 0;
  while (done < frame.size()) {
    const std::size_t left = frame.size() - done;
    const unsigned ask = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
    const int n = _write(fd_, frame.data() + done, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      SecureWipe(&frame[0], frame.size());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  SecureWipe(&frame[0], frame.size());
  return true;
}

int RunHostLoop(int requestFd, CNativeSession& session) {
  std::shared_ptr<CRequestReader> reader = CRequestReader::Start(requestFd);
  if (!reader) {
    std::fprintf(stderr, "quenta-nmhost: the request pipe cannot be read\n");
    return kHostClosed;
  }
  {
    std::lock_guard<std::mutex> lock(g_readerMutex);
    g_reader = reader;
  }
  CFrameDecoder decoder;
  FrameBytes body;
  char chunk[64 * 1024];
  for (;;) {
    for (;;) {
      CFrameDecoder::Status st = decoder.Next(&body);
      if (st == CFrameDecoder::kFrame) {
        if (!session.HandleRequest(body)) return kHostClosed;  // wipes and frees the body
        continue;
      }
      if (st == CFrameDecoder::kOversized) {
        session.SendStreamError("request too large: " + std::to_string(decoder.RefusedLength()) +
                                " bytes announced, the limit is " +
                                std::to_string(kMaxRequestBytes) + "; closing the connection");
        return kHostOversized;
      }
      break;
    }
    DWORD error = 0;
    const int n = reader->Read(chunk, sizeof chunk, &error);
    if (n <= 0) {
      if (n < 0)
        std::fprintf(stderr, "quenta-nmhost: reading requests: Windows error %lu\n",
                     static_cast<unsigned long>(error));
      return kHostClosed;
    }
    decoder.Feed(chunk, static_cast<std::size_t>(n));
    SecureWipe(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace quenta
