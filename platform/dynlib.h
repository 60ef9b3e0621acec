// Libraries loaded at run time: the system's own (dlopen here, LoadLibrary
// on Windows), behind one small interface so that the code which loads
// PC/SC, PKCS#11 modules and the toolkit is the same on both.
#pragma once

#include <string>

namespace quenta {

// Loads the library file (its dependencies resolved now, its symbols kept
// to itself). Null when it cannot be loaded.
void* OpenLibrary(const std::string& file);
// The address of an exported function or object, or null.
void* LibrarySymbol(void* library, const char* name);
// Lets go of a library OpenLibrary gave. Null is ignored.
void CloseLibrary(void* library);
// Why the last OpenLibrary failed, for a diagnostic line.
std::string LibraryError();

// The running program's file, or empty when the system does not say.
std::string ProgramPath();
// The characters that separate a path's folders ("/" here, "\\/" on Windows).
extern const char kPathSeparators[];

// A function of a loaded library as a typed pointer.
template <class Fn>
Fn LibraryFunction(void* library, const char* name) {
  return reinterpret_cast<Fn>(LibrarySymbol(library, name));
}

}  // namespace quenta
