#include "platform/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenta {

FileRead ReadRegularFile(const char* path, std::size_t maxSize, SecureBytes& content) {
  content.clear();
  // Non-blocking, so that a FIFO or a device in the file's place cannot
  // stop the open.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileRead::kCannotOpen;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::kCannotOpen;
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
