/*
 * Decides from the host configuration whether the support log is on, finds its per-user path, and
 * opens the file for appending. FromConfiguration chains these steps: the configuration check, the
 * path, creating the parent directory, opening the file, and then handing the FILE to a CHostLog.
 * That instance closes the stream on destruction and writes one line per Write call, with a UTC
 * timestamp and the process id in front.
 */
#include "nmhost/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cstdlib>
#include <ctime>

#include "platform/config_store.h"

namespace quenta {

namespace {

// On only when the path is non-empty, the file reads, and "Log" holds a single non-list value that
// is exactly "1"; "Log=yes" or a missing key leaves the log off.
bool SwitchedOn(const std::string& path) {
  std::string bytes;
  ConfigValue value;
  return !path.empty() && ReadConfigFile(path, bytes) && FindConfigValue(bytes, "Log", value) &&
         !value.is_list && !value.items.empty() && value.items[0] == "1";
}

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string CHostLog::Path() {
#ifdef _WIN32
  // The user's local application data: a log is no roaming setting.
  const char* local = std::getenv("LOCALAPPDATA");
  if (!local || !*local) return {};
  return std::string(local) + "/quenta-sign/nmhost.log";
#endif
  std::string state;
  const char* env = std::getenv("XDG_STATE_HOME");
  if (env && env[0] == '/') {
    state = env;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    state = std::string(home) + "/.local/state";
  }
  return state + "/quenta-sign/nmhost.log";
}

bool CHostLog::SwitchedOnByConfiguration() {
  const std::string user = UserConfigPath(kHostConfigFile);
  // The user's file wins just by existing: if it exists but has no Log key, the system file is not
  // read and the log stays off.
  return Exists(user) ? SwitchedOn(user) : SwitchedOn(FindSystemConfigFile(kHostConfigFile));
}

std::unique_ptr<CHostLog> CHostLog::FromConfiguration() {
  if (!SwitchedOnByConfiguration()) return nullptr;
  const std::string path = Path();
  if (path.empty() || !MakeConfigDirs(path.substr(0, path.rfind('/')))) return nullptr;
#ifdef _WIN32
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_NOINHERIT | _O_BINARY,
                         _S_IREAD | _S_IWRITE);
#else
  // O_NOFOLLOW refuses a symlink at the log path; mode 0600 applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
#endif
  if (fd < 0) return nullptr;
  // From here the FILE owns fd and the destructor's fclose releases it; fd is closed by hand only
  // when fdopen fails.
  std::FILE* file = ::fdopen(fd, "a");
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<CHostLog>(file);
}

CHostLog::~CHostLog() { std::fclose(file_); }

void CHostLog::Write(const std::string& line) {
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  struct tm utc;
#ifdef _WIN32
  const bool known = gmtime_s(&utc, &now) == 0;
#else
  const bool known = gmtime_r(&now, &utc) != nullptr;
#endif
  // If the UTC conversion fails, when stays empty and the line starts with a space.
  if (known) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::fprintf(file_, "%s [%d] %s\n", when, static_cast<int>(::getpid()), line.c_str());
  // Flushed after each line, so entries written before an abrupt exit reach the file.
  std::fflush(file_);
}

}  // namespace quenta
