#include "platform/dynlib.h"

#include <windows.h>

namespace quenta {

void* OpenLibrary(const std::string& file) {
  if (file.empty()) return nullptr;
  // No "cannot find the file" box from the system: a missing library is an
  // answer the caller gives a result code for.
  const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A library named by its path finds the libraries it needs beside itself
  // first, as a module installed in a folder of its own expects.
  const bool path = file.find_first_of("\\/:") != std::string::npos;
  HMODULE h = path ? ::LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                   : ::LoadLibraryA(file.c_str());
  ::SetErrorMode(previous);
  return reinterpret_cast<void*>(h);
}

void* LibrarySymbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
  if (library) ::FreeLibrary(static_cast<HMODULE>(library));
}

std::string LibraryError() { return "error " + std::to_string(::GetLastError()); }

const char kPathSeparators[] = "\\/";

std::string ProgramPath() {
  char path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};
  return std::string(path, n);
}

}  // namespace quenta
