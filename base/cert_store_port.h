// The port through which the certificate store reaches the system's store
// of certificates and provider-held keys. The platform implements it (the
// NSS database on Linux); the engine's CSystemCertStore drives it.
#pragma once

#include <cstddef>
#include <functional>

#include "base/secure.h"

namespace quenta {

// Asks the user for a password: kind is the key kind asking (3, the store),
// label names what the password opens (Windows-1250); buffer receives the
// zero-terminated text, at most size - 1 bytes. Returns the dialog's
// answer: 1 = OK. The same shape as the engine's PasswordCallback.
using CertStorePasswordPrompt =
    std::function<int(int kind, const char* label, char* buffer, std::size_t size)>;

// The digests a store key signs.
enum class StoreHash { kSha1, kSha256 };

// One store of certificates with provider-held private keys. The calls of
// one operation come in this order: Open, FindCertificate,
// AcquirePrivateKey, then CreateHash, HashData, SignatureSize,
// SignHash (repeated while it answers kRetry) and DestroyHash, or
// OpenExchangeKey and Decrypt. Close ends every operation on every path,
// a failed Open included, and releases whatever the operation holds.
class ICertStoreBackend {
 public:
  enum class Status {
    kOk,
    kFailed,
    kCancelled,  // the user cancelled a prompt of the store or its provider
    kRetry,      // the provider asks for the same call to be made again
  };

  virtual ~ICertStoreBackend() = default;

  virtual Status Open() = 0;
  // der is exactly one encoded certificate.
  virtual Status FindCertificate(const unsigned char* der, std::size_t length) = 0;
  // Acquires the found certificate's RSA private key. Where the store must
  // be unlocked first it asks through prompt (which may be null: then it
  // cannot be unlocked).
  virtual Status AcquirePrivateKey(CertStorePasswordPrompt prompt) = 0;

  // A provider that cannot make this digest answers kFailed.
  virtual Status CreateHash(StoreHash algorithm) = 0;
  virtual Status HashData(const unsigned char* data, std::size_t length) = 0;
  virtual Status SignatureSize(std::size_t& size) = 0;
  // signature holds SignatureSize bytes on entry; on kOk it holds the
  // PKCS#1 v1.5 signature of the hash (its DigestInfo naming the hash's
  // algorithm), most significant byte first.
  virtual Status SignHash(SecureBytes& signature) = 0;
  virtual void DestroyHash() = 0;

  virtual Status OpenExchangeKey() = 0;
  // block: the encrypted block, most significant byte first; plain
  // receives the decrypted bytes.
  virtual Status Decrypt(const unsigned char* block, std::size_t length, SecureBytes& plain) = 0;

  virtual void Close() = 0;
};

}  // namespace quenta
