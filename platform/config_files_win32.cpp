#include "platform/config_store.h"

// Configuration files on Windows: the user's under %APPDATA%, the
// machine's in the installation folder (the folder of the program or module
// file this code is part of: <Program Files>\Norvale\Quenta Sign, where
// only administrators can write; %ProgramData% is not used, since ordinary
// users may add files to its subfolders); rewrites go through a temporary
// file moved over the old one under an exclusive lock, as on Linux.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/file_read.h"

namespace quenta {

namespace {

constexpr std::size_t kMaxConfigFile = 16 * 1024 * 1024;

bool IsAbsolute(const char* s) {
  return s && ((s[0] && s[1] == ':' && (s[2] == '\\' || s[2] == '/')) ||
               (s[0] == '\\' && s[1] == '\\'));
}

std::string ParentDir(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Holds an exclusive lock on a sidecar file for its lifetime.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    file_ = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = {};
    if (!::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      ::CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
    }
  }
  ~FileLock() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// An address inside this file's binary, for GetModuleHandleEx.
const char kHere = 0;

bool Exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool ReadConfigFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  SecureBytes content;
  if (path.empty() || ReadRegularFile(path.c_str(), kMaxConfigFile, content) != FileRead::kOk)
    return false;
  bytes.assign(content.begin(), content.end());
  return true;
}

bool MakeConfigDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

bool UpdateConfigFile(const std::string& path,
                      const std::function<void(ConfigDocument&)>& change) {
  if (path.empty() || !MakeConfigDirs(ParentDir(path))) return false;
  FileLock lock(path + ".lock");
  if (!lock.held()) return false;
  std::string current;
  if (Exists(path) && !ReadConfigFile(path, current)) return false;
  ConfigDocument doc = ConfigDocument::Parse(current);
  change(doc);
  const std::string bytes = doc.Serialise();

  const std::string tmp = path + ".tmp";
  HANDLE file = ::CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD n = 0;
    ok = ::WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                     nullptr) && n > 0;
    done += n;
  }
  ok = ::FlushFileBuffers(file) && ok;
  ok = ::CloseHandle(file) && ok;
  if (!ok || !::MoveFileExA(tmp.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileA(tmp.c_str());
    return false;
  }
  return true;
}

std::string UserConfigHome() {
  const char* appdata = std::getenv("APPDATA");
  return IsAbsolute(appdata) ? std::string(appdata) : std::string();
}

std::vector<std::string> SystemConfigDirs() {
  // The file of this code, not the process's program: the module runs in a
  // browser whose folder is not ours.
  HMODULE self = nullptr;
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          &kHere, &self))
    return {};
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(self, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  if (!IsAbsolute(path.c_str())) return {};
  return {ParentDir(path)};
}

std::string FindSystemConfigFile(const std::string& relative) {
  if (relative.empty()) return std::string();
  for (const std::string& dir : SystemConfigDirs()) {
    // Spelt the Windows way: the path is shown in messages.
    std::string path = dir + "\\" + relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return path;
  }
  return std::string();
}

}  // namespace quenta
