/*
 * Implements the certificate store backend on an NSS database: it opens a read-only NSS context on
 * the database NssDatabaseName gives, finds a certificate by its DER bytes, logs in to the locked
 * slots holding it through the caller's password prompt, then signs a PKCS#1 v1.5 DigestInfo or
 * decrypts an RSA block with the certificate's private key. Calls build on each other: Open,
 * FindCertificate, AcquirePrivateKey, then CreateHash, HashData and SignHash, or Decrypt. Each
 * step fails when the state an earlier one sets is missing. Close releases the hash, key,
 * certificate and this store's own logins, then the context.
 */
#include "platform/nss_store.h"
#include "platform/cert_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <secerr.h>
#include <secoid.h>

#include "base/encoding.h"
#include "platform/nss_ptr.h"

namespace quenta {

const char kNssDatabaseEnv[] = "QUENTA_NSS_DB";

namespace {

using Status = ICertStoreBackend::Status;

// Passed as the first argument of every prompt call.
constexpr int kStoreKind = 3;
// Includes the terminator: LogIn forces the last byte to NUL, so a password keeps at most 1023
// bytes.
constexpr std::size_t kPasswordSize = 1024;
// The database's password is asked for at most this many times in one
// operation; a prompt that keeps answering a wrong password ends it.
constexpr int kLoginAttempts = 3;
// Sizes digest_ and the DigestInfo buffer in SignHash.
constexpr unsigned int kMaxDigestLength = 32;

// DER prefixes of the DigestInfo naming each digest, followed by its bytes.
const unsigned char kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                         0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const unsigned char kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                           0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                           0x01, 0x05, 0x00, 0x04, 0x20};

// What SignHash needs for one algorithm: the OID that creates the NSS digest context, the prefix
// put before the digest, and the length DigestFinal must return.
struct DigestKind {
  SECOidTag oid;
  const unsigned char* prefix;
  unsigned int prefixLength;
  unsigned int length;
};

// Any value other than kSha256 gets SHA-1.
DigestKind KindOf(StoreHash algorithm) {
  if (algorithm == StoreHash::kSha256)
    return {SEC_OID_SHA256, kSha256DigestInfo, sizeof kSha256DigestInfo, 32};
  return {SEC_OID_SHA1, kSha1DigestInfo, sizeof kSha1DigestInfo, 20};
}

// HOME wins when set and not empty, then the password database entry for the real uid, else an
// empty string.
std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return std::string();
}

// The directory part of a database name, for showing it to the user.
std::string DatabaseDirectory(const std::string& name) {
  // "sql:/home/a/.pki/nssdb" has its colon at 3 and first '/' at 4, so "/home/a/.pki/nssdb" comes
  // back; "/x:y" has '/' first and comes back whole.
  const std::size_t colon = name.find(':');
  if (colon != std::string::npos && name.find('/') > colon) return name.substr(colon + 1);
  return name;
}

// Strips trailing spaces and NUL bytes only, so a label keeps its inner spaces.
std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

class CNssCertStore : public ICertStoreBackend {
 public:
  ~CNssCertStore() override { Close(); }

  Status Open() override {
    // Releases any earlier context and what it held, and rereads the name, so a changed
    // environment applies at each Open.
    Close();
    name_ = NssDatabaseName();
    if (name_.empty()) return Status::kFailed;
    // No builtin roots: nothing here verifies a chain.
    context_.reset(NSS_InitContext(name_.c_str(), "", "", SECMOD_DB, nullptr,
                                   NSS_INIT_READONLY | NSS_INIT_NOROOTINIT));
    return context_ ? Status::kOk : Status::kFailed;
  }

  Status FindCertificate(const unsigned char* der, std::size_t length) override {
    if (!context_ || !der || length == 0) return Status::kFailed;
    SECItem item;
    item.type = siBuffer;
    item.data = const_cast<unsigned char*>(der);
    item.len = static_cast<unsigned int>(length);
    certificate_.reset(CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &item));
    return certificate_ ? Status::kOk : Status::kFailed;
  }

  Status AcquirePrivateKey(CertStorePasswordPrompt prompt) override {
    if (!certificate_) return Status::kFailed;
    // Walks every slot holding the certificate; only slots that need a login and are not logged in
    // cause a prompt.
    const NssSlotListPtr slots(PK11_GetAllSlotsForCert(certificate_.get(), nullptr));
    if (!slots) return Status::kFailed;
    Status unlocked = Status::kOk;
    for (PK11SlotListElement* e = PK11_GetFirstSafe(slots.get()); e;
         e = PK11_GetNextSafe(slots.get(), e, PR_FALSE)) {
      if (!PK11_NeedLogin(e->slot) || PK11_IsLoggedIn(e->slot, nullptr)) continue;
      unlocked = LogIn(e->slot, prompt);
      if (unlocked != Status::kOk) {
        // Leaving the walk early gives back the element it holds.
        PK11_FreeSlotListElement(slots.get(), e);
        break;
      }
    }
    // A slot left locked would make NSS call the process's password
    // function, which belongs to whoever else uses NSS here.
    if (unlocked != Status::kOk) return unlocked;

    // Only RSA keys are accepted; any other type ends with kFailed.
    key_.reset(PK11_FindKeyByAnyCert(certificate_.get(), nullptr));
    if (!key_ || SECKEY_GetPrivateKeyType(key_.get()) != rsaKey) return Status::kFailed;
    return Status::kOk;
  }

  Status CreateHash(StoreHash algorithm) override {
    // Clears any previous context, digest and finalised flag, so a new hash starts fresh.
    DestroyHash();
    digestKind_ = KindOf(algorithm);
    hash_.reset(PK11_CreateDigestContext(digestKind_.oid));
    if (!hash_ || PK11_DigestBegin(hash_.get()) != SECSuccess) return Status::kFailed;
    return Status::kOk;
  }

  Status HashData(const unsigned char* data, std::size_t length) override {
    if (!hash_) return Status::kFailed;
    // PK11_DigestOp takes an unsigned length: feed large inputs in pieces.
    while (length > 0) {
      // At most 1u << 30 bytes per call: a 3 GiB input goes in three calls of 1 GiB.
      const unsigned int piece = length > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(length);
      if (PK11_DigestOp(hash_.get(), data, piece) != SECSuccess) return Status::kFailed;
      data += piece;
      length -= piece;
    }
    return Status::kOk;
  }

  Status SignatureSize(std::size_t& size) override {
    if (!key_) return Status::kFailed;
    // The signature length in bytes, e.g. 256 for a 2048-bit RSA key.
    const int n = PK11_SignatureLen(key_.get());
    if (n <= 0) return Status::kFailed;
    size = static_cast<std::size_t>(n);
    return Status::kOk;
  }

  Status SignHash(SecureBytes& signature) override {
    // The caller sizes signature beforehand, e.g. from SignatureSize; its size bounds what NSS may
    // write.
    if (!key_ || !hash_ || signature.empty()) return Status::kFailed;
    const DigestKind& kind = digestKind_;
    // The digest is finalised once; later SignHash calls reuse digest_ until DestroyHash or
    // CreateHash resets it.
    if (!digestDone_) {
      unsigned int length = 0;
      if (PK11_DigestFinal(hash_.get(), digest_, &length, sizeof digest_) != SECSuccess ||
          length != kind.length)
        return Status::kFailed;
      digestDone_ = true;
    }
    // 19 + 32 = 51 bytes holds the longer prefix with the largest digest; SHA-1 uses 15 + 20 = 35.
    unsigned char info[sizeof kSha256DigestInfo + kMaxDigestLength];
    std::memcpy(info, kind.prefix, kind.prefixLength);
    std::memcpy(info + kind.prefixLength, digest_, kind.length);
    SECItem in{siBuffer, info, kind.prefixLength + kind.length};
    SECItem out{siBuffer, signature.data(), static_cast<unsigned int>(signature.size())};
    // PKCS#1 v1.5 over the DigestInfo; NSS writes the big-endian value.
    if (PK11_Sign(key_.get(), &out, &in) != SECSuccess) return Status::kFailed;
    // Shrinks to the length NSS wrote.
    signature.resize(out.len);
    return Status::kOk;
  }

  void DestroyHash() override {
    hash_.reset();
    digestDone_ = false;
    // Wipes the finalised digest bytes.
    std::memset(digest_, 0, sizeof digest_);
  }

  // Decrypt uses the key AcquirePrivateKey found; there is nothing more to open.
  Status OpenExchangeKey() override { return key_ ? Status::kOk : Status::kFailed; }

  Status Decrypt(const unsigned char* block, std::size_t length, SecureBytes& plain) override {
    if (!key_) return Status::kFailed;
    const int modulus = PK11_GetPrivateModulusLen(key_.get());
    // The block must be 1 to modulus bytes long.
    if (modulus <= 0 || length == 0 || length > static_cast<std::size_t>(modulus))
      return Status::kFailed;
    // A block may arrive without its leading zero bytes: it is a number.
    SecureBytes padded(static_cast<std::size_t>(modulus), 0);
    // With a 256-byte modulus, a 255-byte block lands at offset 1 and byte 0 stays zero.
    std::memcpy(padded.data() + padded.size() - length, block, length);
    SecureBytes out(static_cast<std::size_t>(modulus), 0);
    unsigned int outLength = 0;
    if (PK11_PrivDecryptPKCS1(key_.get(), out.data(), &outLength, static_cast<unsigned int>(out.size()),
                              padded.data(), static_cast<unsigned int>(padded.size())) !=
            SECSuccess ||
        outLength > out.size())
      return Status::kFailed;
    out.resize(outLength);
    // plain receives the result only on success and stays untouched on failure.
    plain.swap(out);
    return Status::kOk;
  }

  void Close() override {
    // In this order: what the context holds goes before the context.
    DestroyHash();
    key_.reset();
    certificate_.reset();
    // Only the logins this store made are undone; a slot someone else
    // unlocked stays as they left it.
    loggedIn_.clear();
    // The context goes last, after everything taken from it.
    context_.reset();
  }

 private:
  Status LogIn(PK11SlotInfo* slot, CertStorePasswordPrompt prompt) {
    // Without a prompt a locked slot cannot be opened.
    if (!prompt) return Status::kFailed;
    std::string label = TrimRight(PK11_GetTokenName(slot) ? PK11_GetTokenName(slot) : "");
    const std::string directory = DatabaseDirectory(name_);
    // Token "Tok" on "sql:/home/a/.pki/nssdb" shows "Tok (/home/a/.pki/nssdb)"; an empty token
    // name shows only the directory.
    label += label.empty() ? directory : " (" + directory + ")";
    std::string shown;
    // When the conversion fails, the UTF-8 label is shown as it is.
    if (!Utf8ToWin1250(label, shown)) shown = label;

    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
      char buffer[kPasswordSize] = {0};
      // Only an answer of 1 counts as a password; anything else cancels, with the buffer wiped
      // first.
      const int answer = prompt(kStoreKind, shown.c_str(), buffer, sizeof buffer);
      // A prompt that fills the buffer still leaves a C string.
      buffer[sizeof buffer - 1] = '\0';
      if (answer != 1) {
        SecureWipe(buffer, sizeof buffer);
        return Status::kCancelled;
      }
      const SECStatus rv = PK11_CheckUserPassword(slot, buffer);
      SecureWipe(buffer, sizeof buffer);
      if (rv == SECSuccess) {
        // The extra slot reference goes into loggedIn_, whose deleter logs out and frees it at
        // Close.
        loggedIn_.emplace_back(PK11_ReferenceSlot(slot));
        return Status::kOk;
      }
      // Only a wrong password retries; any other error stops the login.
      if (PORT_GetError() != SEC_ERROR_BAD_PASSWORD) return Status::kFailed;
    }
    return Status::kFailed;
  }

  std::string name_;
  // Declared so that they go in reverse: the context last.
  NssContextPtr context_;
  // Holds only the logins LogIn made, each undone when cleared.
  std::vector<NssLoggedInSlotPtr> loggedIn_;
  NssCertificatePtr certificate_;
  NssPrivateKeyPtr key_;
  NssDigestPtr hash_;
  // SHA-1 until CreateHash chooses.
  DigestKind digestKind_ = KindOf(StoreHash::kSha1);
  unsigned char digest_[kMaxDigestLength] = {0};
  bool digestDone_ = false;
};

}  // namespace

std::string NssDatabaseName() {
  if (const char* env = std::getenv(kNssDatabaseEnv); env && *env) {
    const std::string name = env;
    // QUENTA_NSS_DB=/tmp/db has no prefix and becomes "sql:/tmp/db"; "dbm:/tmp/db" is kept as it
    // is.
    return DatabaseDirectory(name) == name ? "sql:" + name : name;
  }
  const std::string home = HomeDirectory();
  if (home.empty()) return std::string();
  return "sql:" + home + "/.pki/nssdb";
}

std::unique_ptr<ICertStoreBackend> MakeNssCertStore() {
  return std::make_unique<CNssCertStore>();
}

// On this platform the system store is the NSS store.
std::unique_ptr<ICertStoreBackend> MakeSystemCertStore() { return MakeNssCertStore(); }

const char* SystemCertStoreName() { return "NSS"; }

std::string DescribeSystemCertStore() {
  const std::string db = NssDatabaseName();
  if (db.empty()) return "(no home directory known)";
  // Strips the four-character "sql:" or "dbm:" prefix; any other name is checked as a path.
  const std::string dir = db.rfind("sql:", 0) == 0 || db.rfind("dbm:", 0) == 0 ? db.substr(4) : db;
  struct stat st;
  // Only checks that the directory and cert9.db exist, appending what is missing to the name;
  // nothing is opened.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return db + " (missing)";
  const std::string file = dir + "/cert9.db";
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return db + " (no cert9.db)";
  return db;
}

}  // namespace quenta
