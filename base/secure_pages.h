// The pages secret buffers live on, from the system: fresh zeroed pages kept
// out of what the system writes to disc where it can be asked to (core
// dumps on Linux, the page file on Windows). Used by base/secure.cpp only;
// one implementation per system (secure_pages_posix.cpp,
// secure_pages_win32.cpp).
#pragma once

#include <cstddef>

namespace quenta {

// The system's page size.
std::size_t SecretPageSize();

// bytes (a multiple of the page size) of fresh zeroed pages, or null. A
// system that refuses to keep them out of its dumps or page file still
// gives the pages: wiping is what protects them, the rest is extra.
void* MapSecretPages(std::size_t bytes);

// Gives back pages MapSecretPages gave (the same bytes).
void UnmapSecretPages(void* p, std::size_t bytes);

// Where a process can fork: before the fork `lock` runs, after it `unlock`
// runs in parent and child alike. Elsewhere nothing happens.
void GuardAcrossFork(void (*lock)(), void (*unlock)());

}  // namespace quenta
