#include "base/secure_pages.h"

#include <windows.h>

namespace quenta {

std::size_t SecretPageSize() {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
  }();
  return size;
}

// Committed pages (zeroed by the system) locked into memory, so that they
// are never written to the page file. A lock the system refuses (beyond
// the process's minimum working set) leaves the pages usable and wiped.
void* MapSecretPages(std::size_t bytes) {
  void* p = ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) return nullptr;
  ::VirtualLock(p, bytes);
  return p;
}

void UnmapSecretPages(void* p, std::size_t bytes) {
  ::VirtualUnlock(p, bytes);
  ::VirtualFree(p, 0, MEM_RELEASE);
}

// Windows processes do not fork.
void GuardAcrossFork(void (*)(), void (*)()) {}

}  // namespace quenta
