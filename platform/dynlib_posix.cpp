/*
 * Implements the loader interface with dlopen, dlsym and dlclose, binding every symbol at load
 * time and keeping it local to the library; the program's path is read from the /proc/self/exe
 * link.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

namespace quenta {

void* OpenLibrary(const std::string& file) { return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* LibrarySymbol(void* library, const char* name) {
  return library ? ::dlsym(library, name) : nullptr;
}

void CloseLibrary(void* library) {
  if (library) ::dlclose(library);
}

std::string LibraryError() {
  const char* e = ::dlerror();
  return e ? e : "";
}

const char kPathSeparators[] = "/";

std::string ProgramPath() {
  std::string program(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", &program[0], program.size() - 1);
  if (n <= 0) return {};
  program.resize(static_cast<std::size_t>(n));
  return program;
}

}  // namespace quenta
