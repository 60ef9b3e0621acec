// The certificate store on CryptoAPI, driven through CSystemCertStore with
// the system back end, against the current user's "MY" store of the Wine
// prefix. The key, the certificates, the PFX and the encrypted block come
// from the openssl tool (cert_store_cryptoapi_wine_test.sh), which also
// verifies the signatures written here.
//
// Every test starts from an empty store and imports what it needs: the
// imported keys of one user share one key container, so a store holds one
// certificate with a key at a time.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "base/ui.h"
#include "engine/system_cert_store.h"
#include "operations/engine_defaults.h"
#include "platform/cert_store.h"

namespace {

std::string WorkDir() {
  const char* dir = std::getenv("QUENTA_CERT_STORE_WORK");
  return dir ? dir : ".";
}

std::vector<unsigned char> ReadFile(const std::string& name) {
  std::ifstream in(WorkDir() + "\\" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& name) {
  const std::vector<unsigned char> bytes = ReadFile(name);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFile(const std::string& name, const quenta::SecureBytes& bytes) {
  std::ofstream out(WorkDir() + "\\" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ClearStore() {
  ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Microsoft\\SystemCertificates\\My\\Certificates");
}

class CryptoApiStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStore();
    certificate_ = ReadText("cert.pem");
    other_ = ReadText("other.pem");
    data_ = ReadFile("data.txt");
    ASSERT_FALSE(certificate_.empty()) << "no test material in " << WorkDir();
    ASSERT_FALSE(other_.empty());
    ASSERT_FALSE(data_.empty());
  }
  void TearDown() override { ClearStore(); }

  // Imports the PFX's certificate with its key into "MY" and gives the
  // stored key the kind (signature or exchange key) Windows records for an
  // imported RSA key: Wine leaves a value there that its own providers
  // cannot sign with.
  void ImportPfx(DWORD keyKind = AT_KEYEXCHANGE) {
    std::vector<unsigned char> pfx = ReadFile("key.pfx");
    ASSERT_FALSE(pfx.empty());
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    HCERTSTORE imported = ::PFXImportCertStore(&blob, L"test", CRYPT_USER_KEYSET | CRYPT_EXPORTABLE);
    ASSERT_TRUE(imported) << std::hex << ::GetLastError();
    HCERTSTORE my = ::CertOpenSystemStoreA(0, "MY");
    ASSERT_TRUE(my);
    int added = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = ::CertEnumCertificatesInStore(imported, c)) != nullptr) {
      PCCERT_CONTEXT stored = nullptr;
      ASSERT_TRUE(::CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, &stored));
      DWORD size = 0;
      if (::CertGetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        std::vector<BYTE> info(size);
        ASSERT_TRUE(
            ::CertGetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size));
        auto* prov = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(info.data());
        prov->dwKeySpec = keyKind;
        ASSERT_TRUE(::CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, prov));
      }
      ::CertFreeCertificateContext(stored);
      ++added;
    }
    ::CertCloseStore(my, 0);
    ::CertCloseStore(imported, 0);
    ASSERT_EQ(added, 1);
  }

  // A certificate without a key in "MY".
  void AddWithoutKey(const std::string& derFile) {
    std::vector<unsigned char> der = ReadFile(derFile);
    HCERTSTORE my = ::CertOpenSystemStoreA(0, "MY");
    ASSERT_TRUE(my);
    ASSERT_TRUE(::CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    ::CertCloseStore(my, 0);
  }

  quenta::ResultCode Run(int operation, const std::string& certificate, const unsigned char* data,
                         std::size_t length, quenta::SecureBytes& result) {
    // The back end the module and the host build their engines with.
    quenta::EngineServices services = quenta::DefaultEngineServices(quenta::ConsoleUi());
    quenta::CSystemCertStore store(services.certStoreBackend());
    return store.CertStoreOperation(operation, certificate.c_str(), data, length, result);
  }

  std::string certificate_;
  std::string other_;
  std::vector<unsigned char> data_;
};

TEST_F(CryptoApiStore, SignsSha1MostSignificantByteFirst) {
  ImportPfx();
  quenta::SecureBytes signature;
  ASSERT_EQ(Run(3, certificate_, data_.data(), data_.size(), signature), quenta::kOk);
  ASSERT_EQ(signature.size(), 256u);
  // openssl verifies the file after this program ends.
  WriteFile("sig-sha1.bin", signature);
  // The same data signs to the same value (PKCS#1 v1.5 is deterministic),
  // also with the signature key kind recorded.
  quenta::SecureBytes again;
  ASSERT_EQ(Run(3, certificate_, data_.data(), data_.size(), again), quenta::kOk);
  EXPECT_EQ(again, signature);
}

TEST_F(CryptoApiStore, KeyKindWithoutAKeyCannotSign) {
  // Wine keeps an imported key as an exchange key only: a recorded
  // signature key names nothing in the container, and the store answers
  // that the signature's size cannot be learned, never with a signature.
  ImportPfx(AT_SIGNATURE);
  quenta::SecureBytes signature;
  EXPECT_EQ(Run(3, certificate_, data_.data(), data_.size(), signature), quenta::kErrStoreSigSize);
  EXPECT_TRUE(signature.empty());
}

// The provider an imported key lands in, and whether it makes SHA-256
// hashes itself.
struct KeyProvider {
  std::string name;
  bool makesSha256 = false;
};

KeyProvider ProviderOfStoredKey() {
  KeyProvider result;
  HCERTSTORE my = ::CertOpenSystemStoreA(0, "MY");
  if (!my) return result;
  PCCERT_CONTEXT c = ::CertEnumCertificatesInStore(my, nullptr);
  HCRYPTPROV provider = 0;
  DWORD keyKind = 0;
  BOOL callerFrees = FALSE;
  if (c && ::CryptAcquireCertificatePrivateKey(c, 0, nullptr, &provider, &keyKind, &callerFrees)) {
    char name[256] = {0};
    DWORD size = sizeof name - 1;
    if (::CryptGetProvParam(provider, PP_NAME, reinterpret_cast<BYTE*>(name), &size, 0)) result.name = name;
    HCRYPTHASH hash = 0;
    result.makesSha256 = ::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) != FALSE;
    if (hash) ::CryptDestroyHash(hash);
    if (callerFrees) ::CryptReleaseContext(provider, 0);
  }
  if (c) ::CertFreeCertificateContext(c);
  ::CertCloseStore(my, 0);
  return result;
}

TEST_F(CryptoApiStore, SignsSha256WhereTheProviderAllows) {
  ImportPfx();
  // The key sits with the Enhanced provider, which refuses SHA-256: the
  // signature below comes through the RSA and AES provider on the same
  // key container.
  const KeyProvider provider = ProviderOfStoredKey();
  EXPECT_EQ(provider.name, MS_ENHANCED_PROV_A);
  EXPECT_FALSE(provider.makesSha256);
  quenta::SecureBytes signature;
  const quenta::ResultCode code = Run(4, certificate_, data_.data(), data_.size(), signature);
  ASSERT_EQ(code, quenta::kOk);
  ASSERT_EQ(signature.size(), 256u);
  WriteFile("sig-sha256.bin", signature);
}

TEST_F(CryptoApiStore, DecryptsABlockEncryptedByOpenssl) {
  ImportPfx();
  const std::vector<unsigned char> block = ReadFile("enc.bin");
  ASSERT_EQ(block.size(), 256u);
  quenta::SecureBytes plain;
  ASSERT_EQ(Run(1, certificate_, block.data(), block.size(), plain), quenta::kOk);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), ReadText("secret.txt"));
}

TEST_F(CryptoApiStore, RefusedRequestsAndFailures) {
  ImportPfx();
  const std::vector<unsigned char> block = ReadFile("enc.bin");
  std::vector<unsigned char> garbage(block);
  garbage[0] ^= 0x5A;
  garbage[128] ^= 0xA5;
  const std::vector<unsigned char> oversized(quenta::CSystemCertStore::kDecryptBufferSize + 1, 1);
  struct Case {
    const char* name;
    int operation;
    const std::string* certificate;
    const std::vector<unsigned char>* data;
    quenta::ResultCode expected;
  } cases[] = {
      {"certificate not in the store, sign", 3, &other_, &data_, quenta::kErrCertNotFound},
      {"certificate not in the store, decrypt", 1, &other_, &block, quenta::kErrCertNotFound},
      {"block that does not decrypt", 1, &certificate_, &garbage, quenta::kErrStoreDecrypt},
      {"block over 1024 bytes", 1, &certificate_, &oversized, quenta::kErrArgument},
      {"unknown operation", 2, &certificate_, &data_, quenta::kErrArgument},
  };
  for (const Case& c : cases) {
    quenta::SecureBytes result;
    EXPECT_EQ(Run(c.operation, *c.certificate, c.data->data(), c.data->size(), result), c.expected)
        << c.name;
    EXPECT_TRUE(result.empty()) << c.name;
  }
  const std::string notCertificate = "-----BEGIN CERTIFICATE-----\nMIIBAA==\n-----END CERTIFICATE-----\n";
  quenta::SecureBytes result;
  EXPECT_EQ(Run(3, notCertificate, data_.data(), data_.size(), result), quenta::kErrCertNotFound);
}

TEST_F(CryptoApiStore, CertificateWithoutKeyCannotSign) {
  AddWithoutKey("other.der");
  for (int operation : {1, 3}) {
    quenta::SecureBytes result;
    EXPECT_EQ(Run(operation, other_, data_.data(), data_.size(), result), quenta::kErrStoreKeyAcquire)
        << operation;
    EXPECT_TRUE(result.empty());
  }
}

TEST_F(CryptoApiStore, ContainerWithoutAnExchangeKeyCannotDecrypt) {
  // A container of the tests' own holding a signature key only, recorded
  // as the key of a certificate in "MY".
  const char container[] = "quenta-signature-only";
  HCRYPTPROV provider = 0;
  ::CryptAcquireContextA(&provider, container, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  ASSERT_TRUE(::CryptAcquireContextA(&provider, container, MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                     CRYPT_NEWKEYSET))
      << std::hex << ::GetLastError();
  HCRYPTKEY key = 0;
  ASSERT_TRUE(::CryptGenKey(provider, AT_SIGNATURE, (1024u << 16), &key));
  ::CryptDestroyKey(key);

  // Its certificate, made by the provider and stored in "MY" with the
  // container recorded as its key.
  BYTE name[256];
  DWORD nameSize = sizeof name;
  ASSERT_TRUE(::CertStrToNameA(X509_ASN_ENCODING, "CN=Signature only", CERT_X500_NAME_STR, nullptr, name,
                               &nameSize, nullptr));
  CERT_NAME_BLOB subject{nameSize, name};
  wchar_t containerW[] = L"quenta-signature-only";
  wchar_t providerW[] = MS_ENHANCED_PROV_W;
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = containerW;
  info.pwszProvName = providerW;
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_SIGNATURE;
  PCCERT_CONTEXT made =
      ::CertCreateSelfSignCertificate(provider, &subject, 0, &info, nullptr, nullptr, nullptr, nullptr);
  ::CryptReleaseContext(provider, 0);
  ASSERT_TRUE(made) << std::hex << ::GetLastError();
  HCERTSTORE my = ::CertOpenSystemStoreA(0, "MY");
  ASSERT_TRUE(my);
  ASSERT_TRUE(::CertAddCertificateContextToStore(my, made, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  ::CertCloseStore(my, 0);
  DWORD pemSize = 0;
  ASSERT_TRUE(::CryptBinaryToStringA(made->pbCertEncoded, made->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                                     nullptr, &pemSize));
  std::string pem(pemSize, '\0');
  ASSERT_TRUE(::CryptBinaryToStringA(made->pbCertEncoded, made->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                                     &pem[0], &pemSize));
  pem.resize(pemSize);
  ::CertFreeCertificateContext(made);

  const std::vector<unsigned char> block = ReadFile("enc.bin");
  quenta::SecureBytes result;
  EXPECT_EQ(Run(1, pem, block.data(), block.size(), result), quenta::kErrExchangeKey);
  EXPECT_TRUE(result.empty());
  // The signature key itself signs.
  EXPECT_EQ(Run(3, pem, data_.data(), data_.size(), result), quenta::kOk);
  EXPECT_EQ(result.size(), 128u);

  ::CryptAcquireContextA(&provider, container, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

TEST(CryptoApiStoreDescription, NamesTheStore) {
  EXPECT_STREQ(quenta::SystemCertStoreName(), "CryptoAPI");
  EXPECT_NE(quenta::DescribeSystemCertStore().find("MY store"), std::string::npos);
}

}  // namespace
