/*
 * Carries out a decrypt or sign request on a certificate's key in a store reached through
 * ICertStoreBackend. CertStoreOperation checks the arguments, decodes the PEM certificate and
 * measures its DER SEQUENCE. It then opens the store, finds the certificate and acquires its
 * private key before handing off to Sign or Decrypt. OpenStore and OpenHash call Close and
 * DestroyHash when they go out of scope; where Open or CreateHash fails before its guard exists,
 * that call is made by hand. The store stays open through Sign and Decrypt because the guard in
 * CertStoreOperation outlives them.
 */
#include "engine/system_cert_store.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/encoding.h"
#include "base/result_codes.h"

namespace quenta {

namespace {

using Status = ICertStoreBackend::Status;

// Closes the store on every way out of an operation.
class OpenStore {
 public:
  explicit OpenStore(ICertStoreBackend& backend) : backend_(backend) {}
  ~OpenStore() { backend_.Close(); }
  OpenStore(const OpenStore&) = delete;
  OpenStore& operator=(const OpenStore&) = delete;

 private:
  ICertStoreBackend& backend_;
};

// Destroys the hash once the signing is over, whatever its outcome.
class OpenHash {
 public:
  explicit OpenHash(ICertStoreBackend& backend) : backend_(backend) {}
  ~OpenHash() { backend_.DestroyHash(); }
  OpenHash(const OpenHash&) = delete;
  OpenHash& operator=(const OpenHash&) = delete;

 private:
  ICertStoreBackend& backend_;
};

}  // namespace

CSystemCertStore::CSystemCertStore(std::unique_ptr<ICertStoreBackend> backend,
                                   CertStorePasswordPrompt prompt)
    : backend_(std::move(backend)), prompt_(prompt) {}

CSystemCertStore::~CSystemCertStore() = default;

// Short form: 30 05 gives header 2, body 5, result 7. Long form: 30 82 01 0A gives count 2, body
// 0x010A = 266, header 4, result 270, but only if length is at least 270.
std::size_t CSystemCertStore::DerSequenceLength(const unsigned char* bytes, std::size_t length) {
  if (!bytes || length < 2 || bytes[0] != 0x30) return 0;
  std::size_t header = 2;
  std::size_t body = bytes[1];
  if (body & 0x80) {
    const std::size_t count = body & 0x7F;
    // Definite lengths only, in the fewest bytes a certificate could need.
    if (count == 0 || count > 4 || length < 2 + count) return 0;
    body = 0;
    for (std::size_t i = 0; i < count; ++i) body = (body << 8) | bytes[2 + i];
    header += count;
  }
  // Comparing with what remains after the header keeps header + body from overflowing; the checks
  // above ensure length covers the header.
  if (body > length - header) return 0;
  return header + body;
}

ResultCode CSystemCertStore::CertStoreOperation(int operation, const char* certificate,
                                         const unsigned char* data, std::size_t length,
                                         SecureBytes& result) {
  result.clear();
  // Refused before the store is touched, so that nobody is asked to unlock
  // it for a request that cannot be carried out.
  if (operation != 1 && operation != 3 && operation != 4) return kErrArgument;
  if (!certificate || (!data && length > 0)) return kErrArgument;
  if (operation == 1 && length > kDecryptBufferSize) return kErrArgument;

  std::vector<unsigned char> der(kCertificateBufferSize);
  std::size_t capacity = der.size();
  PemDecode(certificate, std::strlen(certificate), kPemCertificate, der.data(), &capacity);
  if (capacity == kCertificateBufferSize) return kErrCertDecode;
  // Whatever follows the certificate's own encoding is not compared.
  const std::size_t certLength = DerSequenceLength(der.data(), capacity);

  if (!backend_) return kErrStoreOpen;
  // The guard is not built yet, so a failed Open still gets its Close here.
  if (backend_->Open() != Status::kOk) {
    backend_->Close();
    return kErrStoreOpen;
  }
  OpenStore store(*backend_);

  // An undecodable DER prefix is answered like an absent certificate, after the store was opened.
  if (certLength == 0 || backend_->FindCertificate(der.data(), certLength) != Status::kOk)
    return kErrCertNotFound;
  switch (backend_->AcquirePrivateKey(prompt_)) {
    case Status::kOk: break;
    case Status::kCancelled: return kErrStoreSignCancelled;
    default: return kErrStoreKeyAcquire;
  }
  if (operation == 1) return Decrypt(data, length, result);
  // Operation 1 has already branched off, so only 3 (SHA-1) and 4 (SHA-256) reach here.
  return Sign(operation == 4 ? StoreHash::kSha256 : StoreHash::kSha1, data, length, result);
}

ResultCode CSystemCertStore::Sign(StoreHash algorithm, const unsigned char* data, std::size_t length,
                           SecureBytes& result) {
  if (backend_->CreateHash(algorithm) != Status::kOk) {
    backend_->DestroyHash();
    return kErrStoreHashCreate;
  }
  OpenHash hash(*backend_);
  static const unsigned char kNoData = 0;
  // When data is null, length is 0 (enforced by the argument check), so the backend receives a
  // non-null pointer to no bytes.
  if (backend_->HashData(data ? data : &kNoData, length) != Status::kOk) return kErrStoreHash;
  std::size_t size = 0;
  if (backend_->SignatureSize(size) != Status::kOk || size == 0) return kErrStoreSigSize;

  SecureBytes signature;
  // Each kRetry answer refills the buffer at the full reported size and signs again; after
  // kSignAttempts (3) retries the result is kErrStoreSign.
  for (int attempt = 1; attempt <= kSignAttempts; ++attempt) {
    try {
      signature.assign(size, 0);
    } catch (const std::bad_alloc&) {
      return kErrNoMemory;
    }
    switch (backend_->SignHash(signature)) {
      case Status::kOk:
        // The backend may shrink the signature, but an empty one or one larger than the reported
        // size is rejected.
        if (signature.empty() || signature.size() > size) return kErrStoreSign;
        // result, cleared on entry, receives bytes only on success.
        result.swap(signature);
        return kOk;
      case Status::kCancelled:
        return kErrStoreSignCancelled;
      case Status::kRetry:
        continue;
      default:
        return kErrStoreSign;
    }
  }
  return kErrStoreSign;
}

ResultCode CSystemCertStore::Decrypt(const unsigned char* data, std::size_t length,
                              SecureBytes& result) {
  // The exchange key is opened only after the private key was acquired; its failure gives 504.
  if (backend_->OpenExchangeKey() != Status::kOk) return kErrExchangeKey;
  SecureBytes block(data, data + length);
  SecureBytes plain;
  if (backend_->Decrypt(block.data(), block.size(), plain) != Status::kOk) return kErrStoreDecrypt;
  result.swap(plain);
  return kOk;
}

}  // namespace quenta
