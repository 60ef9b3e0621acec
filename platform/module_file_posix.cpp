#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/pkcs11_module.h"

namespace quenta {

namespace {

bool SafeOwner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

}  // namespace

const char* DefaultPkcs11Module() { return "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"; }
const char* DefaultGpkModule() { return ""; }

std::string ModuleFilePath(const std::string& setting) { return setting; }

int CheckModuleFile(const std::string& path) {
  if (path.empty()) return -1;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (path[0] != '/') return 89;
  if (!S_ISREG(st.st_mode)) return 89;
  if (!SafeOwner(st) || (st.st_mode & (S_IWGRP | S_IWOTH))) return 89;

  // The directory that really holds the file (links resolved).
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return 89;
  std::string dir(real.get());
  std::size_t slash = dir.rfind('/');
  dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
  struct stat ds;
  if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return 89;
  if (!SafeOwner(ds)) return 89;
  // In a directory others may write to, only the sticky bit keeps them
  // from replacing the file.
  if ((ds.st_mode & (S_IWGRP | S_IWOTH)) && !(ds.st_mode & S_ISVTX)) return 89;
  return 0;
}

int CheckPcscLibraryFile(const std::string& path) {
  if (!path.empty() && path.find('/') == std::string::npos) return 0;
  return CheckModuleFile(path);
}

}  // namespace quenta
