#include "platform/config_store.h"

// Configuration files on Linux: whole-file reads that never wait on a FIFO,
// atomic rewrites under a lock, and the XDG locations.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quenta {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ParentDir(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Holds an exclusive flock on a sidecar file for its lifetime.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) return;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whole-file read: 0, or the errno of the failure (bytes emptied). Opened
// non-blocking and refused (EINVAL) unless it is a regular file, so a FIFO
// or a device in the file's place cannot stop the caller.
int ReadWhole(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      bytes.clear();
      return err;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

bool IsAbsolute(const char* s) { return s && s[0] == '/'; }

}  // namespace

// ---------------------------------------------------------------------------
// Files

bool ReadConfigFile(const std::string& path, std::string& bytes) {
  return ReadWhole(path, bytes) == 0;
}

bool MakeConfigDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool UpdateConfigFile(const std::string& path,
                      const std::function<void(ConfigDocument&)>& change) {
  if (path.empty()) return false;
  const std::string dir = ParentDir(path);
  if (!MakeConfigDirs(dir)) return false;

  FileLock lock(path + ".lock");
  if (!lock.held()) return false;

  // Re-read under the lock: another process may have written since our
  // caller last looked.
  std::string current;
  int err = ReadWhole(path, current);
  if (err != 0 && err != ENOENT) return false;
  // A symbolic link in the file's place is written through, so it stays a
  // link to the updated file; one whose target is missing is left alone:
  // whatever it points at is not ours to create.
  std::string target = path;
  struct stat link;
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (err == ENOENT) return false;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    target = real;
    std::free(real);
  }
  ConfigDocument doc = ConfigDocument::Parse(current);
  change(doc);
  const std::string bytes = doc.Serialise();

  // Only the lock holder writes the temp file, so one fixed name suffices;
  // a leftover from a killed writer is simply truncated.
  const std::string tmp = target + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  0600);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }

  // Make the rename itself durable. The new content is already in place;
  // a directory that cannot be synced does not undo that.
  int dfd = ::open(ParentDir(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::string UserConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (IsAbsolute(xdg)) return xdg;
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return std::string(home) + "/.config";
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found &&
      IsAbsolute(found->pw_dir))
    return std::string(found->pw_dir) + "/.config";
  return std::string();
}

std::vector<std::string> SystemConfigDirs() {
  std::vector<std::string> dirs;
  const char* env = std::getenv("XDG_CONFIG_DIRS");
  if (env) {
    std::string s(env);
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      std::string dir = s.substr(start, end - start);
      start = end + 1;
      if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    }
  }
  if (dirs.empty()) dirs.push_back("/etc/xdg");
  return dirs;
}

std::string FindSystemConfigFile(const std::string& relative) {
  if (relative.empty()) return std::string();
  for (const std::string& dir : SystemConfigDirs()) {
    std::string path = dir + "/" + relative;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::string();
}

}  // namespace quenta
