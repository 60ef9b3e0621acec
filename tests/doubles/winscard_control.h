// The control interface of the stand-in winscard.dll (the scripted PC/SC
// library of tests/doubles built for Windows), through the test program's
// own handle on it: the module under test loads the same DLL by name, so
// both see one set of readers. Windows only.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace quenta_test {

class Winscard {
 public:
  Winscard() : module_(::LoadLibraryA("winscard.dll")) {
    if (!module_) throw std::runtime_error("winscard.dll cannot be loaded");
    Reset = Get<void (*)()>("QuentaPcscDoubleReset");
    AddReader = Get<void (*)(const char*, const char*)>("QuentaPcscDoubleAddReader");
    Fail = Get<void (*)(const char*, long)>("QuentaPcscDoubleFail");
    OpenContexts = Get<int (*)()>("QuentaPcscDoubleOpenContexts");
    OutstandingBuffers = Get<int (*)()>("QuentaPcscDoubleOutstandingBuffers");
    Reset();
  }
  ~Winscard() {
    Reset();
    ::FreeLibrary(module_);
  }
  Winscard(const Winscard&) = delete;
  Winscard& operator=(const Winscard&) = delete;

  void (*Reset)();
  void (*AddReader)(const char* name, const char* atrHex);
  void (*Fail)(const char* function, long rv);
  int (*OpenContexts)();
  int (*OutstandingBuffers)();

 private:
  template <class Fn>
  Fn Get(const char* name) {
    FARPROC p = ::GetProcAddress(module_, name);
    // Wine's own winscard.dll has no control interface: the override failed.
    if (!p) throw std::runtime_error(std::string("not the stand-in winscard.dll: no ") + name);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
  }
  HMODULE module_;
};

}  // namespace quenta_test
