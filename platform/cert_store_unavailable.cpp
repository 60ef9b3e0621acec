#include "platform/cert_store.h"

namespace quenta {

namespace {

// A store that is not there: every operation fails, so the engine answers
// with its "store cannot be opened" code and never signs.
class CUnavailableCertStore : public ICertStoreBackend {
 public:
  Status Open() override { return Status::kFailed; }
  Status FindCertificate(const unsigned char*, std::size_t) override { return Status::kFailed; }
  Status AcquirePrivateKey(CertStorePasswordPrompt) override { return Status::kFailed; }
  Status CreateHash(StoreHash) override { return Status::kFailed; }
  Status HashData(const unsigned char*, std::size_t) override { return Status::kFailed; }
  Status SignatureSize(std::size_t&) override { return Status::kFailed; }
  Status SignHash(SecureBytes&) override { return Status::kFailed; }
  void DestroyHash() override {}
  Status OpenExchangeKey() override { return Status::kFailed; }
  Status Decrypt(const unsigned char*, std::size_t, SecureBytes&) override {
    return Status::kFailed;
  }
  void Close() override {}
};

}  // namespace

std::unique_ptr<ICertStoreBackend> MakeSystemCertStore() {
  return std::make_unique<CUnavailableCertStore>();
}

const char* SystemCertStoreName() { return "CryptoAPI"; }

std::string DescribeSystemCertStore() { return "(not reached on this system yet: store keys are refused)"; }

}  // namespace quenta
