#include "nmhost/host_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

bool RequestPipeClosed(int requestFd) {
  const intptr_t handle = _get_osfhandle(requestFd);
  if (handle == -1) return true;
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  if (::GetFileType(h) != FILE_TYPE_PIPE) return false;  // a file or console: never "closed" early
  DWORD available = 0;
  // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE, also while
  // unread bytes remain.
  if (::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return false;
  return true;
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
    const int n = _read(requestFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A broken pipe is the browser going away: the normal end.
      if (n < 0 && errno != EPIPE)
        std::fprintf(stderr, "quenta-nmhost: reading requests: %s\n", std::strerror(errno));
      return kHostClosed;
    }
    decoder.Feed(chunk, static_cast<std::size_t>(n));
    SecureWipe(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace quenta
