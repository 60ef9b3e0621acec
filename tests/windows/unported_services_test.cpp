// What the Windows build does not reach yet answers with its error codes,
// never with a success: the certificate store, PKCS#11 modules and PC/SC.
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

TEST(UnportedServices, CertificateStoreCannotBeOpened) {
  quenta::EngineServices services = quenta::DefaultEngineServices(quenta::ConsoleUi());
  ASSERT_TRUE(services.certStoreBackend);
  quenta::CSystemCertStore store(services.certStoreBackend());
  const char certificate[] = "-----BEGIN CERTIFICATE-----\nMIIBAA==\n-----END CERTIFICATE-----\n";
  const unsigned char data[] = "order";
  for (int operation : {1, 3, 4}) {
    quenta::SecureBytes result;
    EXPECT_EQ(store.CertStoreOperation(operation, certificate, data, sizeof data, result),
              quenta::kErrStoreOpen)
        << operation;
    EXPECT_TRUE(result.empty());
  }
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
