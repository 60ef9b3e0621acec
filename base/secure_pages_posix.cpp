#include "base/secure_pages.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quenta {

std::size_t SecretPageSize() {
  static const std::size_t size = [] {
    long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return size;
}

// Anonymous pages marked MADV_DONTDUMP. A kernel that does not know the
// advice still gets wiped storage; the advice is all that is lost.
void* MapSecretPages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, bytes, MADV_DONTDUMP);
  return p;
}

void UnmapSecretPages(void* p, std::size_t bytes) { ::munmap(p, bytes); }

void GuardAcrossFork(void (*lock)(), void (*unlock)()) { ::pthread_atfork(lock, unlock, unlock); }

}  // namespace quenta
