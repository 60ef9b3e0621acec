#include <windows.h>

#include <string>
#include <vector>

#include "platform/pkcs11_module.h"

namespace quenta {

namespace {

// The file's own name: what follows the last folder separator.
std::string FileName(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool SameNameIgnoringCase(const std::string& a, const char* b) {
  return ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b, -1) == CSTR_EQUAL;
}

}  // namespace

const char* DefaultPkcs11Module() { return "pkcs11.dll"; }
const char* DefaultGpkModule() { return "gclib.dll"; }

std::string ModuleFilePath(const std::string& setting) {
  if (setting.empty() || setting.find_first_of("\\/:") != std::string::npos) return setting;
  // The 32-bit system folder of a 32-bit program (on 64-bit Windows the
  // system redirects it to SysWOW64, where 32-bit vendor modules live).
  char folder[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryA(folder, sizeof folder);
  if (n == 0 || n >= sizeof folder) return std::string();
  return std::string(folder, n) + "\\" + setting;
}

int CheckModuleFile(const std::string& path) {
  if (path.empty()) return -1;
  // A file without version information is not a module file the component
  // takes (a missing file has none either).
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return -1;
  std::vector<unsigned char> info(size);
  void* root = nullptr;
  UINT rootSize = 0;
  if (::GetFileVersionInfoA(path.c_str(), 0, size, info.data()) &&
      ::VerQueryValueA(info.data(), "\\", &root, &rootSize)) {
    // Readable version information: only the "pkcs11.dll" module is taken
    // (Windows file names are the same file whatever their case).
    if (!SameNameIgnoringCase(FileName(path), "pkcs11.dll")) return 89;
  }
  return 0;
}

int CheckPcscLibraryFile(const std::string&) { return 0; }

}  // namespace quenta
