#include "engine/cfg_reg.h"

// The settings store on configuration files (platform/config_store.h).

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/result_codes.h"
#include "platform/config_store.h"

namespace quenta {

namespace {

void AppendRaw(const ConfigValue& value, std::string& raw) {
  raw.clear();
  for (const std::string& item : value.items) {
    raw += item;
    raw += '\0';
  }
  if (value.is_list) raw += '\0';
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// An existing regular file (a symbolic link to one is followed), opened
// without waiting: a FIFO or device in its place is refused. -1 otherwise.
int OpenRegular(const std::string& path, int access) {
  int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CCfgReg::~CCfgReg() = default;

std::string CCfgReg::FilePath() const {
  std::string relative;
  if (!has_subkey_ || !SubkeyToRelativePath(subkey_.c_str(), relative)) return std::string();
  if (root_ == kHkeyCurrentUser) return UserConfigPath(relative);
  return FindSystemConfigFile(relative);
}

int CCfgReg::OpenOrCreateKey() {
  if (open_ != kClosed) return 1;
  if (!has_subkey_ || subkey_.empty()) return 0;
  const std::string path = FilePath();
  if (path.empty()) return 0;

  if (root_ == kHkeyCurrentUser && MakeConfigDirs(ParentOf(path))) {
    // Creates an empty file only where there is nothing at all: O_EXCL
    // never follows a symbolic link, so a dangling one creates nothing.
    // An existing file is left as it is (no truncation), so a concurrent
    // writer's rename is harmless.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600);
    if (fd < 0 && errno == EEXIST) fd = OpenRegular(path, O_RDWR);
    if (fd >= 0) {
      ::close(fd);
      open_ = kOpenReadWrite;
      return 1;
    }
  }
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return 0;
  ::close(fd);
  open_ = kOpenReadOnly;
  return 1;
}

int CCfgReg::GetParam(const char* name, unsigned char* buffer, unsigned long* size) {
  if (!name || !buffer || !size) return 0;
  if (!OpenOrCreateKey()) return 0;
  const std::string path = FilePath();
  std::string bytes;
  if (path.empty() || !ReadConfigFile(path, bytes)) return 0;
  ConfigValue value;
  if (!FindConfigValue(bytes, name, value)) return 0;
  std::string raw;
  AppendRaw(value, raw);
  if (raw.size() > *size) {
    *size = static_cast<unsigned long>(raw.size());
    return 0;
  }
  if (!raw.empty()) std::memcpy(buffer, raw.data(), raw.size());
  *size = static_cast<unsigned long>(raw.size());
  return 1;
}

int CCfgReg::SetParam(const char* name, const char* text) {
  if (!name || !text) return 0;
  if (root_ != kHkeyCurrentUser) return 0;  // the machine store is never written
  if (!OpenOrCreateKey() || open_ != kOpenReadWrite) return 0;
  const std::string path = FilePath();
  if (path.empty()) return 0;
  const std::string key(name);
  const std::string value(text);
  return UpdateConfigFile(path, [&](ConfigDocument& doc) { doc.SetString(key, value); }) ? 1 : 0;
}

}  // namespace quenta
