// What the Windows build does not reach yet answers with its error codes,
// never with a success: PKCS#11 modules and PC/SC.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/result_codes.h"
#include "base/ui.h"
#include "engine/system_cert_store.h"
#include "operations/engine_defaults.h"
#include "platform/pcsc.h"
#include "platform/pkcs11_module.h"

namespace {

std::string ThisProgram() {
  char path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
}

TEST(UnportedServices, EveryPkcs11ModuleIsRefused) {
  EXPECT_EQ(quenta::CheckModuleFile(ThisProgram()), quenta::kErrModuleRefused);
  EXPECT_EQ(quenta::CheckModuleFile("C:\\no\\such\\pkcs11.dll"), -1);
  EXPECT_EQ(quenta::CheckModuleFile(""), -1);
}

TEST(UnportedServices, PcscLibrariesDoNotLoad) {
  quenta::CPcscLibrary pcsc;
  // The Linux default, and the system's own library, whose names differ
  // from pcsc-lite's (SCardListReadersA): neither counts as loaded.
  for (const char* file : {"libpcsclite.so.1", "winscard.dll"}) {
    EXPECT_FALSE(pcsc.Load(file)) << file;
    EXPECT_FALSE(pcsc.Loaded());
    EXPECT_EQ(pcsc.EstablishContext(), quenta::pcsc::kErrNotLoaded);
  }
}

}  // namespace
