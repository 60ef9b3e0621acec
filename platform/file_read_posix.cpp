#include "platform/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace quenta {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileRead ReadRegularFile(const char* path, std::size_t maxSize, SecureBytes& content) {
  content.clear();
  // The file is looked at before it is opened: opening a FIFO or a device
  // can act (a FIFO's writer goes on, a device's driver runs), and only a
  // regular file is ever opened. O_PATH opens nothing but the name.
  const int where = ::open(path, O_PATH | O_CLOEXEC);
  if (where < 0) return FileRead::kCannotOpen;
  FdCloser whereCloser{where};
  struct stat seen;
  if (fstat(where, &seen) != 0 || !S_ISREG(seen.st_mode)) return FileRead::kCannotOpen;
  // The same file opened for reading through what was looked at, so that
  // nothing swapped in under the name in between is opened; without /proc,
  // by its name, and then it must still be the same file. Non-blocking all
  // the same, so that nothing can stop the open.
  const std::string self = "/proc/self/fd/" + std::to_string(where);
  int fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileRead::kCannotOpen;
  FdCloser closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
    return FileRead::kCannotOpen;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxSize)
    return FileRead::kTooLarge;
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got < content.size() ? FileRead::kShort : FileRead::kOk;
}

}  // namespace quenta
