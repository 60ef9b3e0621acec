// What the Windows build does not reach yet answers with its error codes,
// never with a success: PKCS#11 modules. PC/SC goes to the system's
// winscard.dll, which answers for itself.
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

TEST(UnportedServices, PcscGoesToTheSystemsWinscard) {
  quenta::CPcscLibrary pcsc;
  // The Linux name is nothing here.
  EXPECT_FALSE(pcsc.Load("libpcsclite.so.1"));
  EXPECT_FALSE(pcsc.Loaded());
  EXPECT_EQ(pcsc.EstablishContext(), quenta::pcsc::kErrNotLoaded);
  // The system's own library has the ANSI calls and loads; Wine's reaches
  // no smart card service, so its context is refused (scripted readers are
  // tested through a stand-in winscard.dll of the tests' own).
  ASSERT_TRUE(pcsc.Load(quenta::pcsc::kDefaultLibrary));
  EXPECT_NE(pcsc.EstablishContext(), quenta::pcsc::kSuccess);
}

}  // namespace
