// The system certificate store on Windows: the current user's "MY" store
// through CryptoAPI, its keys through the providers that hold them.
//
// Each operation opens the store, finds the certificate by its encoded
// bytes, acquires its private key with CryptAcquireCertificatePrivateKey
// (the provider handle and which of its keys: signature or exchange) and releases all of
// it in Close.
//
// SHA-256: the Microsoft Base, Strong and Enhanced providers that most
// store keys come with refuse CALG_SHA_256. Where the acquired provider
// refuses it and is one of those software providers, the same key
// container is opened with the RSA and AES provider (same key storage),
// which makes SHA-256 hashes; any other provider (a card's, for one) that
// refuses the digest answers that the hash cannot be created.
#include "platform/cert_store.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quenta {

namespace {

using Status = ICertStoreBackend::Status;

// The smart card provider's "the user cancelled" answer.
constexpr DWORD kCancelledByUser = 0x8010006EUL;

// The providers whose key containers the RSA and AES provider opens too.
bool SharesAesKeyStorage(const std::string& provider) {
  return provider == MS_DEF_PROV_A || provider == MS_ENHANCED_PROV_A || provider == MS_STRONG_PROV_A ||
         provider == MS_ENH_RSA_AES_PROV_A || provider == MS_ENH_RSA_AES_PROV_XP_A;
}

std::string ProviderText(HCRYPTPROV provider, DWORD parameter) {
  DWORD size = 0;
  if (!::CryptGetProvParam(provider, parameter, nullptr, &size, 0) || size == 0) return std::string();
  std::vector<BYTE> text(size, 0);
  if (!::CryptGetProvParam(provider, parameter, text.data(), &size, 0)) return std::string();
  return std::string(reinterpret_cast<const char*>(text.data()),
                     strnlen(reinterpret_cast<const char*>(text.data()), size));
}

class CCryptoApiCertStore : public ICertStoreBackend {
 public:
  ~CCryptoApiCertStore() override { Close(); }

  Status Open() override {
    Close();
    store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    return store_ ? Status::kOk : Status::kFailed;
  }

  Status FindCertificate(const unsigned char* der, std::size_t length) override {
    if (!store_ || !der || length == 0) return Status::kFailed;
    PCCERT_CONTEXT found = nullptr;
    // The enumeration frees the context it is given and returns the next.
    while ((found = ::CertEnumCertificatesInStore(store_, found)) != nullptr) {
      if (found->cbCertEncoded == length && std::memcmp(found->pbCertEncoded, der, length) == 0) {
        certificate_ = found;
        return Status::kOk;
      }
    }
    return Status::kFailed;
  }

  Status AcquirePrivateKey(CertStorePasswordPrompt) override {
    if (!certificate_) return Status::kFailed;
    HCRYPTPROV provider = 0;
    DWORD keyKind = 0;
    BOOL callerFrees = FALSE;
    // The provider asks for its own PIN or password where it needs one.
    if (!::CryptAcquireCertificatePrivateKey(certificate_, 0, nullptr, &provider, &keyKind, &callerFrees))
      return Status::kFailed;
    provider_ = provider;
    freeProvider_ = callerFrees != FALSE;
    keyKind_ = keyKind;
    return Status::kOk;
  }

  Status CreateHash(StoreHash algorithm) override {
    DestroyHash();
    if (!provider_) return Status::kFailed;
    if (algorithm == StoreHash::kSha1)
      return ::CryptCreateHash(provider_, CALG_SHA1, 0, 0, &hash_) ? Status::kOk : Status::kFailed;
    if (::CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_)) return Status::kOk;
    hash_ = 0;
    if (!OpenAesProvider()) return Status::kFailed;
    return ::CryptCreateHash(aesProvider_, CALG_SHA_256, 0, 0, &hash_) ? Status::kOk : Status::kFailed;
  }

  Status HashData(const unsigned char* data, std::size_t length) override {
    if (!hash_) return Status::kFailed;
    // CryptHashData takes a DWORD length: large inputs go in pieces.
    do {
      const DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
      if (!::CryptHashData(hash_, data, piece, 0)) return Status::kFailed;
      data += piece;
      length -= piece;
    } while (length > 0);
    return Status::kOk;
  }

  Status SignatureSize(std::size_t& size) override {
    if (!hash_) return Status::kFailed;
    DWORD n = 0;
    if (!::CryptSignHashA(hash_, keyKind_, nullptr, 0, nullptr, &n) || n == 0) return Status::kFailed;
    size = n;
    return Status::kOk;
  }

  Status SignHash(SecureBytes& signature) override {
    if (!hash_ || signature.empty()) return Status::kFailed;
    DWORD n = static_cast<DWORD>(signature.size());
    if (!::CryptSignHashA(hash_, keyKind_, nullptr, 0, signature.data(), &n)) {
      switch (::GetLastError()) {
        case kCancelledByUser: return Status::kCancelled;
        case static_cast<DWORD>(NTE_BAD_KEYSET): return Status::kRetry;
        default: return Status::kFailed;
      }
    }
    if (n == 0 || n > signature.size()) return Status::kFailed;
    signature.resize(n);
    // The provider writes the value least significant byte first.
    std::reverse(signature.begin(), signature.end());
    return Status::kOk;
  }

  void DestroyHash() override {
    if (hash_) ::CryptDestroyHash(hash_);
    hash_ = 0;
  }

  Status OpenExchangeKey() override {
    if (!provider_) return Status::kFailed;
    if (exchangeKey_) ::CryptDestroyKey(exchangeKey_);
    exchangeKey_ = 0;
    return ::CryptGetUserKey(provider_, AT_KEYEXCHANGE, &exchangeKey_) ? Status::kOk : Status::kFailed;
  }

  Status Decrypt(const unsigned char* block, std::size_t length, SecureBytes& plain) override {
    if (!exchangeKey_ || !block || length == 0) return Status::kFailed;
    DWORD bits = 0;
    DWORD size = sizeof bits;
    if (!::CryptGetKeyParam(exchangeKey_, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0) ||
        bits == 0)
      return Status::kFailed;
    const std::size_t modulus = (bits + 7) / 8;
    if (length > modulus) return Status::kFailed;
    // The block is a number: one that lost its leading zero bytes on the
    // way gets them back. Then least significant byte first, as the
    // provider reads it.
    SecureBytes buffer(modulus, 0);
    std::memcpy(buffer.data() + modulus - length, block, length);
    std::reverse(buffer.begin(), buffer.end());
    DWORD n = static_cast<DWORD>(buffer.size());
    if (!::CryptDecrypt(exchangeKey_, 0, TRUE, 0, buffer.data(), &n) || n > buffer.size())
      return Status::kFailed;
    buffer.resize(n);
    plain.swap(buffer);
    return Status::kOk;
  }

  void Close() override {
    DestroyHash();
    if (exchangeKey_) ::CryptDestroyKey(exchangeKey_);
    exchangeKey_ = 0;
    if (aesProvider_) ::CryptReleaseContext(aesProvider_, 0);
    aesProvider_ = 0;
    if (provider_ && freeProvider_) ::CryptReleaseContext(provider_, 0);
    provider_ = 0;
    freeProvider_ = false;
    keyKind_ = 0;
    if (certificate_) ::CertFreeCertificateContext(certificate_);
    certificate_ = nullptr;
    if (store_) ::CertCloseStore(store_, 0);
    store_ = nullptr;
  }

 private:
  // The acquired key's container through the RSA and AES provider, for
  // the digests the older Microsoft providers do not make.
  bool OpenAesProvider() {
    if (aesProvider_) return true;
    if (!SharesAesKeyStorage(ProviderText(provider_, PP_NAME))) return false;
    const std::string container = ProviderText(provider_, PP_CONTAINER);
    if (container.empty()) return false;
    DWORD keyset = 0;
    DWORD size = sizeof keyset;
    DWORD flags = CRYPT_SILENT;
    if (::CryptGetProvParam(provider_, PP_KEYSET_TYPE, reinterpret_cast<BYTE*>(&keyset), &size, 0) &&
        (keyset & CRYPT_MACHINE_KEYSET))
      flags |= CRYPT_MACHINE_KEYSET;
    HCRYPTPROV aes = 0;
    if (!::CryptAcquireContextA(&aes, container.c_str(), MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, flags)) {
      // Windows XP names the provider differently.
      if (!::CryptAcquireContextA(&aes, container.c_str(), MS_ENH_RSA_AES_PROV_XP_A, PROV_RSA_AES, flags))
        return false;
    }
    aesProvider_ = aes;
    return true;
  }

  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT certificate_ = nullptr;
  HCRYPTPROV provider_ = 0;
  bool freeProvider_ = false;
  DWORD keyKind_ = 0;
  HCRYPTPROV aesProvider_ = 0;
  HCRYPTHASH hash_ = 0;
  HCRYPTKEY exchangeKey_ = 0;
};

}  // namespace

std::unique_ptr<ICertStoreBackend> MakeSystemCertStore() {
  return std::make_unique<CCryptoApiCertStore>();
}

const char* SystemCertStoreName() { return "CryptoAPI"; }

std::string DescribeSystemCertStore() {
  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
  if (!store) return "current user's MY store (cannot be opened)";
  int certificates = 0;
  int withKeys = 0;
  PCCERT_CONTEXT c = nullptr;
  while ((c = ::CertEnumCertificatesInStore(store, c)) != nullptr) {
    ++certificates;
    DWORD size = 0;
    if (::CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) ++withKeys;
  }
  ::CertCloseStore(store, 0);
  return "current user's MY store (" + std::to_string(certificates) + " certificates, " +
         std::to_string(withKeys) + " with a private key)";
}

}  // namespace quenta
