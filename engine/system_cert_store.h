// Keys of the user's system certificate store, used through the store's
// key provider. The class holds the order of the steps and their result
// codes; the store itself is reached through ICertStoreBackend
// (base/cert_store_port.h), which the store's owner supplies (on Linux
// the user's NSS database, platform/nss_store.h).
#pragma once

#include <cstddef>
#include <memory>

#include "base/cert_store_port.h"
#include "base/result_codes.h"
#include "base/secure.h"

namespace quenta {


class CSystemCertStore {
 public:
  // The store behind backend (the owner's choice: the user's NSS database,
  // a test's double). A null backend answers 21. prompt unlocks a locked
  // store (null: a locked store cannot be used, 31); it is called with
  // kind 3.
  explicit CSystemCertStore(std::unique_ptr<ICertStoreBackend> backend,
                            CertStorePasswordPrompt prompt = nullptr);
  virtual ~CSystemCertStore();
  CSystemCertStore(const CSystemCertStore&) = delete;
  CSystemCertStore& operator=(const CSystemCertStore&) = delete;

  // operation 1 decrypts an exchange-key block (at most kDecryptBufferSize
  // bytes), 3 signs a SHA-1 hash of the data, 4 a SHA-256 hash (the
  // engine's KeyOperation values); certificate is the armoured
  // certificate text ("-----BEGIN CERTIFICATE-----"). result receives the
  // signature (most significant byte first) or the decrypted bytes.
  // 0 success; 1 any other operation, a missing argument or a block over
  // 1024 bytes (nothing is opened for these); 41 no certificate could be
  // decoded; 21 the store cannot be opened; 23 the certificate is not in
  // it; 31 its private key cannot be acquired (not there, not RSA, the
  // store stays locked); 29 the user cancelled the store's password prompt
  // or the provider's; 25 / 26 / 27 / 28 the hash cannot be created / fed,
  // the signature size is unknown / signing failed; 2 no memory; 504 no
  // exchange key; 505 decryption failed.
  [[nodiscard]] ResultCode CertStoreOperation(int operation, const char* certificate, const unsigned char* data,
                         std::size_t length, SecureBytes& result);

  // The prompt this store unlocks the store with (set by its owner).
  void SetPasswordPrompt(CertStorePasswordPrompt prompt) { prompt_ = prompt; }
  CertStorePasswordPrompt PasswordPrompt() const { return prompt_; }

  static constexpr std::size_t kCertificateBufferSize = 8096;
  static constexpr std::size_t kDecryptBufferSize = 1024;
  static constexpr int kSignAttempts = 3;

  // The length of the DER element at the start of bytes (header included),
  // or 0 when the bytes do not start with a whole DER SEQUENCE.
  static std::size_t DerSequenceLength(const unsigned char* bytes, std::size_t length);

 private:
  [[nodiscard]] ResultCode Sign(StoreHash algorithm, const unsigned char* data, std::size_t length,
           SecureBytes& result);
  [[nodiscard]] ResultCode Decrypt(const unsigned char* data, std::size_t length, SecureBytes& result);

  std::unique_ptr<ICertStoreBackend> backend_;
  CertStorePasswordPrompt prompt_ = nullptr;
};

}  // namespace quenta
