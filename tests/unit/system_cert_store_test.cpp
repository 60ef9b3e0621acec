/*
 * Tests CSystemCertStore in two ways: against real NSS databases that Material builds once from
 * identities made with openssl, and against FakeBackend, a scripted backend that logs every step
 * it is asked for. The NssStore fixture points kNssDatabaseEnv at one chosen database for each
 * call and compares the signatures and decryptions with what the openssl tool produces for the
 * same key. StoreSteps gives the store a FakeBackend and keeps a raw pointer to it, so each case
 * can reset the script and then read back the order of step calls, the hash asked for and the DER
 * bytes looked up. Operation 1 decrypts, 3 signs with SHA-1 and 4 signs with SHA-256. Other
 * operation numbers, null inputs, oversize blocks and PEM that cannot be decoded must be refused
 * before any backend call. DerSequenceLength is checked directly on hand-made DER headers.
 */
#include "engine/system_cert_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "platform/nss_store.h"
#include "tests/support/test_support.h"
#include "tests/unit/store_identity.h"

namespace {

using namespace quenta;
using quenta_test::ReadFile;
using quenta_test::ScopedEnv;
using quenta_test::StoreIdentity;
using quenta_test::TempDir;
using quenta_test::WriteFile;
using Status = ICertStoreBackend::Status;

// Lets the store's byte API read a string's storage. The pointer is only good while the string
// lives unchanged; with a temporary such as Bytes(std::string("d")), that means until the end of
// the full expression.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// Copies the store's output into a std::string so it can be compared with openssl's output and
// printed as hex.
std::string Text(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

// The password lockedDb is created with. It is also the password ScriptedPrompt hands back when a
// test wants the unlock to succeed.
constexpr char kDbPassword[] = "db-secret";

// Identities and databases made once for the whole file.
struct Material {
  // Owns every key, certificate and database file. It lives as long as the static Material, that
  // is, until the process ends.
  TempDir dir;
  // user (RSA 2048) is the identity put in the databases. other (RSA 1024) is never imported, so
  // its certificate is never found. ec is imported into openDb to show that a non-RSA key is
  // refused.
  StoreIdentity user, other, ec;
  // openDb is unlocked and holds user and ec with their keys. lockedDb needs kDbPassword and holds
  // user. certOnlyDb holds user's certificate without its key.
  std::string openDb, lockedDb, certOnlyDb;
  // Stays false if any tool call failed. SetUp asserts it, so a broken setup shows up as one clear
  // message instead of as odd result codes.
  bool ok = false;

  Material() {
    openDb = dir.File("open");
    lockedDb = dir.File("locked");
    certOnlyDb = dir.File("certonly");
    // The && chain stops at the first failing step, so the later identities and databases are
    // never made and ok stays false.
    ok = quenta_test::MakeStoreIdentity(dir.path(), "user", "rsa:2048", user) &&
         quenta_test::MakeStoreIdentity(dir.path(), "other", "rsa:1024", other) &&
         quenta_test::MakeStoreIdentity(dir.path(), "ec", "ec -pkeyopt ec_paramgen_curve:P-256",
                                        ec) &&
         quenta_test::MakeNssDatabase(openDb, "", {&user, &ec}) &&
         quenta_test::MakeNssDatabase(lockedDb, kDbPassword, {&user}) &&
         quenta_test::MakeNssDatabase(certOnlyDb, "", {}, {&user});
  }
  // The function-local static builds everything on the first call and only once per process, and
  // every test shares it. Tests must therefore read these databases and never change them.
  static Material& Get() {
    static Material m;
    return m;
  }
};

// Prompt answers, scripted per test.
struct PromptScript {
  // Each prompt call appends its kind and its label, in call order, so a test can count the
  // prompts and inspect what they said.
  std::vector<int> kinds;
  std::vector<std::string> labels;
  // The value each prompt call returns. 1 lets the store go on with the written password;
  // LockedDatabaseFailures uses 2, which the store is expected to report as
  // kErrStoreSignCancelled.
  int answer = 1;
  std::string password;
};
// Global because the prompt is a plain function pointer with no context argument. SetUp resets it
// before every test.
PromptScript g_script;

// snprintf truncates the scripted password to size - 1 bytes and always terminates it when size is
// nonzero. The same answer is returned on every call.
int ScriptedPrompt(int kind, const char* label, char* buffer, std::size_t size) {
  g_script.kinds.push_back(kind);
  g_script.labels.push_back(label ? label : "");
  std::snprintf(buffer, size, "%s", g_script.password.c_str());
  return g_script.answer;
}

class NssStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT inside SetUp aborts the test body, so no test runs against missing material.
    ASSERT_TRUE(Material::Get().ok) << "test identities or databases could not be made";
    g_script = PromptScript();
  }

  const Material& m() const { return Material::Get(); }

  // The default operation 3 is SHA-1 signing. ScopedEnv sets the database variable only for the
  // duration of this call, and the tests count on the store reading it again on each operation.
  int Sign(const std::string& db, const std::string& certText, const std::string& data,
           SecureBytes& out, int operation = 3) {
    ScopedEnv env(kNssDatabaseEnv, db);
    return store_.CertStoreOperation(operation, certText.c_str(), Bytes(data), data.size(), out);
  }

  TempDir work_;
  // Each test gets a fresh store, with no password prompt installed until SetPasswordPrompt is
  // called.
  CSystemCertStore store_{MakeNssCertStore()};  // no password prompt until a test gives one
};

// Operation 3 signs SHA-1 (Sign2), 4 SHA-256 (Sign): each signature is
// openssl's own for that digest, verifies with it, and not with the other.
TEST_F(NssStore, SignaturesEqualTheOpensslSignatureOfTheSameKey) {
  struct Case { int operation; const char* digest; const char* other; };
  const Case cases[] = {{3, "sha1", "sha256"}, {4, "sha256", "sha1"}};
  // Inputs are empty, short text, several kilobytes, and binary data with zero bytes. The last one
  // shows the length is taken from data.size() and not from a terminator.
  const std::string inputs[] = {"", "order text", std::string(5000, '\x5A'),
                                std::string("\x00\xFF\x00", 3)};
  for (const Case& c : cases) {
    for (const std::string& data : inputs) {
      SCOPED_TRACE(std::string(c.digest) + ", " + std::to_string(data.size()) + " bytes");
      // The same work file is overwritten for every case, so openssl always signs exactly the
      // current input.
      const std::string file = work_.File("data");
      WriteFile(file, data);
      const std::string expected = quenta_test::OpensslSignature(m().user, file, c.digest);
      // A 2048-bit RSA key gives 256-byte signatures. This check catches openssl itself failing,
      // since OpensslSignature returns an empty string on error.
      ASSERT_EQ(expected.size(), 256u);
      SecureBytes sig;
      ASSERT_EQ(Sign(m().openDb, m().user.certText, data, sig, c.operation), kOk);
      // openssl dgst -sign with an RSA key makes deterministic PKCS#1 v1.5 signatures, so the
      // bytes must match exactly. Hex makes a mismatch readable.
      EXPECT_EQ(quenta_test::ToHex(Text(sig)), quenta_test::ToHex(expected));
      EXPECT_TRUE(quenta_test::OpensslVerifies(m().user, file, c.digest, Text(sig)));
      // Failing to verify under the other digest shows the operation really hashed with its own
      // digest.
      EXPECT_FALSE(quenta_test::OpensslVerifies(m().user, file, c.other, Text(sig)));
    }
  }
}

TEST_F(NssStore, DecryptsWhatTheOpensslToolEncrypted) {
  const std::string plain = "exchange key block \x01\x02";
  WriteFile(work_.File("plain"), plain);
  ASSERT_TRUE(quenta_test::RunQuiet("openssl pkeyutl -encrypt -pubin -inkey " + m().user.pub +
                                    " -in " + work_.File("plain") + " -out " + work_.File("ct")));
  const std::string block = ReadFile(work_.File("ct"));
  ScopedEnv env(kNssDatabaseEnv, m().openDb);
  SecureBytes out;
  // Operation 1 is decryption. It uses the same certificate lookup as signing, with the ciphertext
  // block as its data.
  ASSERT_EQ(store_.CertStoreOperation(1, m().user.certText.c_str(), Bytes(block), block.size(),
                                      out),
            kOk);
  EXPECT_EQ(Text(out), plain);

  // A block of the right size always decrypts: NSS answers a bad padding
  // with bytes derived from the block (implicit rejection), not an error.
  struct Case { std::string block; int rc; };
  // 300 bytes is longer than the 256-byte modulus and the empty block has nothing to decrypt; both
  // reach the store and fail there. 1025 bytes goes over the 1024-byte limit and is refused as an
  // argument error.
  const Case cases[] = {
      {std::string(300, '\x11'), kErrStoreDecrypt},   // longer than the modulus
      {std::string(), kErrStoreDecrypt},
      {std::string(1025, '\x11'), kErrArgument},      // over the 1024-byte block buffer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_.CertStoreOperation(1, m().user.certText.c_str(), Bytes(c.block),
                                        c.block.size(), out),
              c.rc)
        << c.block.size();
    // out still holds the plaintext from the first decryption, so this shows that every failure
    // clears it.
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(NssStore, FindingTheCertificateAndItsKey) {
  // Bytes after the certificate's own encoding are not compared.
  std::string der = ReadFile(m().user.der) + "trailing bytes";
  WriteFile(work_.File("padded"), der);
  std::string padded;
  // openssl base64 ends every output line with a newline, so the END line can be appended
  // directly.
  ASSERT_EQ(quenta_test::RunCommand("openssl base64 -in " + work_.File("padded"), &padded), 0);
  padded = "-----BEGIN CERTIFICATE-----\n" + padded + "-----END CERTIFICATE-----\n";

  struct Case { const char* what; std::string db; std::string cert; int rc; };
  // The expected codes follow the store's step order: opening the database, then finding the
  // certificate, then getting its RSA private key.
  const Case cases[] = {
      {"in the store", m().openDb, m().user.certText, kOk},
      {"trailing bytes", m().openDb, padded, kOk},
      {"no database", work_.File("absent"), m().user.certText, kErrStoreOpen},
      {"other certificate", m().openDb, m().other.certText, kErrCertNotFound},
      {"not DER", m().openDb, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END", kErrCertNotFound},
      {"certificate without key", m().certOnlyDb, m().user.certText, kErrStoreKeyAcquire},
      {"not an RSA key", m().openDb, m().ec.certText, kErrStoreKeyAcquire},
  };
  for (const Case& c : cases) {
    SecureBytes sig;
    EXPECT_EQ(Sign(c.db, c.cert, "data", sig), c.rc) << c.what;
    // A signature is produced exactly when the code is kOk.
    EXPECT_EQ(sig.empty(), c.rc != kOk) << c.what;
  }
}

TEST_F(NssStore, DefaultDatabaseIsTheUsersSharedNssDb) {
  TempDir home;
  // HOME points at an empty temporary directory, so the default database path is predictable and
  // does not exist yet.
  ScopedEnv homeEnv("HOME", home.path());
  {
    // An empty value counts as unset: the name falls back to the shared database under HOME.
    ScopedEnv unset(kNssDatabaseEnv, "");
    EXPECT_EQ(NssDatabaseName(), "sql:" + home.path() + "/.pki/nssdb");
    SecureBytes sig;
    EXPECT_EQ(store_.CertStoreOperation(3, m().user.certText.c_str(), Bytes(std::string("d")), 1,
                                        sig),
              kErrStoreOpen);
    // Creating the database while the same store object stays alive makes the identical call
    // succeed. The database name is resolved again on every operation.
    ASSERT_TRUE(quenta_test::MakeNssDatabase(home.File(".pki/nssdb"), "", {&m().user}));
    EXPECT_EQ(store_.CertStoreOperation(3, m().user.certText.c_str(), Bytes(std::string("d")), 1,
                                        sig),
              kOk);
  }
  struct Case { const char* env; const char* name; };
  // A bare path gets the sql: prefix and existing sql: or dbm: prefixes are kept. A colon later in
  // the path, as in /x:y/db, is not read as a prefix.
  const Case cases[] = {{"/x/db", "sql:/x/db"}, {"sql:/x/db", "sql:/x/db"},
                        {"dbm:/x/db", "dbm:/x/db"}, {"/x:y/db", "sql:/x:y/db"}};
  for (const Case& c : cases) {
    ScopedEnv env(kNssDatabaseEnv, c.env);
    EXPECT_EQ(NssDatabaseName(), c.name);
  }
}

TEST_F(NssStore, LockedDatabaseIsUnlockedThroughThePrompt) {
  store_.SetPasswordPrompt(ScriptedPrompt);
  g_script.password = kDbPassword;
  SecureBytes sig;
  ASSERT_EQ(Sign(m().lockedDb, m().user.certText, "order", sig), kOk);
  // Exactly one prompt, of kind 3, for a single signing on the locked database.
  ASSERT_EQ(g_script.kinds, std::vector<int>{3});
  // The label names the database being unlocked.
  EXPECT_NE(g_script.labels[0].find(m().lockedDb), std::string::npos) << g_script.labels[0];
  WriteFile(work_.File("order"), "order");
  // The signature made after unlocking is the same one openssl makes with the key file.
  EXPECT_EQ(Text(sig), quenta_test::OpensslSha1Signature(m().user, work_.File("order")));

  // Every operation opens the database afresh: the login is not kept.
  ASSERT_EQ(Sign(m().lockedDb, m().user.certText, "order", sig), kOk);
  // The second signing prompts again, which is how the test shows that the login is not kept.
  EXPECT_EQ(g_script.kinds.size(), 2u);

  // An unlocked database never asks.
  g_script.kinds.clear();
  ASSERT_EQ(Sign(m().openDb, m().user.certText, "order", sig), kOk);
  EXPECT_TRUE(g_script.kinds.empty());
}

TEST_F(NssStore, LockedDatabaseFailures) {
  struct Case { const char* what; bool prompt; int answer; const char* password; int rc;
                std::size_t asked; };
  // A cancel answer stops after one prompt. A wrong password is asked for three times before
  // kErrStoreKeyAcquire. With no prompt installed the key simply cannot be had.
  const Case cases[] = {
      {"cancelled", true, 2, kDbPassword, kErrStoreSignCancelled, 1},
      {"wrong password every time", true, 1, "wrong", kErrStoreKeyAcquire, 3},
      {"no prompt installed", false, 1, kDbPassword, kErrStoreKeyAcquire, 0},
  };
  for (const Case& c : cases) {
    // Reset inside the loop, because SetUp runs once per test and not once per case.
    g_script = PromptScript();
    g_script.answer = c.answer;
    g_script.password = c.password;
    // nullptr removes the prompt that an earlier case installed.
    store_.SetPasswordPrompt(c.prompt ? ScriptedPrompt : nullptr);
    SecureBytes sig;
    EXPECT_EQ(Sign(m().lockedDb, m().user.certText, "order", sig), c.rc) << c.what;
    EXPECT_EQ(g_script.kinds.size(), c.asked) << c.what;
    EXPECT_TRUE(sig.empty());
  }
}

// ---------------------------------------------------------------- step results

// A store whose steps answer as scripted and that records the calls made.
struct FakeBackend : ICertStoreBackend {
  struct Script {
    // Every step succeeds by default, so each case sets only the step it wants to fail.
    Status open = Status::kOk, find = Status::kOk, acquire = Status::kOk,
           create = Status::kOk, hash = Status::kOk, size = Status::kOk,
           exchange = Status::kOk, decrypt = Status::kOk;
    // SignHash must have at least one answer here: it picks its answer by attempt number, clamped
    // to the last entry.
    std::vector<Status> sign{Status::kOk};  // one answer per attempt; the last repeats
  };
  Script script;
  std::vector<std::string> calls;
  std::vector<StoreHash> hashes;  // the algorithm of every CreateHash
  // The bytes most recently passed to FindCertificate.
  std::string der;
  // The attempt counter that indexes script.sign. It has to be reset with the script for each
  // case.
  int signCalls = 0;

  Status Open() override { calls.push_back("open"); return script.open; }
  Status FindCertificate(const unsigned char* d, std::size_t n) override {
    calls.push_back("find");
    der.assign(reinterpret_cast<const char*>(d), n);
    return script.find;
  }
  Status AcquirePrivateKey(CertStorePasswordPrompt) override {
    calls.push_back("acquire");
    return script.acquire;
  }
  Status CreateHash(StoreHash algorithm) override {
    calls.push_back("create");
    hashes.push_back(algorithm);
    return script.create;
  }
  Status HashData(const unsigned char*, std::size_t) override {
    calls.push_back("hash");
    return script.hash;
  }
  Status SignatureSize(std::size_t& n) override {
    calls.push_back("size");
    // Matches the four bytes that SignHash writes on success.
    n = 4;
    return script.size;
  }
  Status SignHash(SecureBytes& sig) override {
    calls.push_back("sign");
    // The attempt number is clamped to the last entry. {kRetry} with three attempts uses index 0
    // each time; {kRetry, kRetry, kOk} uses 0, 1 and 2.
    const std::size_t i = std::min<std::size_t>(signCalls++, script.sign.size() - 1);
    if (script.sign[i] == Status::kOk) sig.assign({1, 2, 3, 4});
    return script.sign[i];
  }
  void DestroyHash() override { calls.push_back("destroy"); }
  Status OpenExchangeKey() override { calls.push_back("exchange"); return script.exchange; }
  Status Decrypt(const unsigned char* b, std::size_t n, SecureBytes& plain) override {
    calls.push_back("decrypt");
    // Returns the block unchanged, so a test can see that the input reaches the result.
    plain.assign(b, b + n);
    return script.decrypt;
  }
  void Close() override { calls.push_back("close"); }
};

class StoreSteps : public ::testing::Test {
 protected:
  StoreSteps() {
    auto fake = std::make_unique<FakeBackend>();
    // The raw pointer is taken before ownership moves into the store. It stays valid as long as
    // store_ lives.
    fake_ = fake.get();
    store_ = std::make_unique<CSystemCertStore>(std::move(fake));
    std::string b64;
    // A five-byte DER SEQUENCE followed by "extra". The test at 467 expects only the five bytes to
    // reach FindCertificate.
    WriteFile(dir_.File("der"), std::string("\x30\x03\x02\x01\x07", 5) + "extra");
    quenta_test::RunCommand("openssl base64 -in " + dir_.File("der"), &b64);
    // Text before the BEGIN line and no newline after END, both of which the store is expected to
    // tolerate.
    cert_ = "junk before -----BEGIN CERTIFICATE-----\n" + b64 + "-----END CERTIFICATE-----";
  }
  int Run(int op, const std::string& data, SecureBytes& out) {
    return store_->CertStoreOperation(op, cert_.c_str(), Bytes(data), data.size(), out);
  }

  TempDir dir_;
  FakeBackend* fake_;
  std::unique_ptr<CSystemCertStore> store_;
  std::string cert_;
};

TEST_F(StoreSteps, EachFailingStepHasItsCodeAndTheStoreIsAlwaysClosed) {
  using S = FakeBackend::Script;
  struct Case { const char* what; int op; void (*set)(S&); int rc; const char* calls; };
  const Case cases[] = {
      {"sign", 3, [](S&) {}, kOk, "open find acquire create hash size sign destroy close"},
      {"sign SHA-256", 4, [](S&) {}, kOk, "open find acquire create hash size sign destroy close"},
      {"SHA-256 refused by the provider", 4, [](S& s) { s.create = Status::kFailed; },
       kErrStoreHashCreate, "open find acquire create destroy close"},
      {"open", 3, [](S& s) { s.open = Status::kFailed; }, kErrStoreOpen, "open close"},
      {"find", 3, [](S& s) { s.find = Status::kFailed; }, kErrCertNotFound, "open find close"},
      {"acquire", 3, [](S& s) { s.acquire = Status::kFailed; }, kErrStoreKeyAcquire,
       "open find acquire close"},
      {"prompt cancelled", 3, [](S& s) { s.acquire = Status::kCancelled; },
       kErrStoreSignCancelled, "open find acquire close"},
      {"create", 3, [](S& s) { s.create = Status::kFailed; }, kErrStoreHashCreate,
       "open find acquire create destroy close"},
      {"hash", 3, [](S& s) { s.hash = Status::kFailed; }, kErrStoreHash,
       "open find acquire create hash destroy close"},
      {"size", 3, [](S& s) { s.size = Status::kFailed; }, kErrStoreSigSize,
       "open find acquire create hash size destroy close"},
      {"sign fails", 3, [](S& s) { s.sign = {Status::kFailed}; }, kErrStoreSign,
       "open find acquire create hash size sign destroy close"},
      {"sign cancelled", 3, [](S& s) { s.sign = {Status::kCancelled}; }, kErrStoreSignCancelled,
       "open find acquire create hash size sign destroy close"},
      {"retry then sign", 3, [](S& s) { s.sign = {Status::kRetry, Status::kRetry, Status::kOk}; },
       kOk, "open find acquire create hash size sign sign sign destroy close"},
      {"retry three times", 3, [](S& s) { s.sign = {Status::kRetry}; }, kErrStoreSign,
       "open find acquire create hash size sign sign sign destroy close"},
      {"decrypt", 1, [](S&) {}, kOk, "open find acquire exchange decrypt close"},
      {"exchange key", 1, [](S& s) { s.exchange = Status::kFailed; }, kErrExchangeKey,
       "open find acquire exchange close"},
      {"decrypt fails", 1, [](S& s) { s.decrypt = Status::kFailed; }, kErrStoreDecrypt,
       "open find acquire exchange decrypt close"},
  };
  for (const Case& c : cases) {
    // The fixture is built once per test, so every piece of fake state is reset for each case.
    fake_->script = S();
    c.set(fake_->script);
    fake_->calls.clear();
    fake_->hashes.clear();
    fake_->signCalls = 0;
    SecureBytes out;
    EXPECT_EQ(Run(c.op, "data", out), c.rc) << c.what;
    std::string calls;
    // Joins the calls with spaces to match the expected strings. close appears in every case,
    // including the ones that fail at open.
    for (const std::string& s : fake_->calls) calls += (calls.empty() ? "" : " ") + s;
    EXPECT_EQ(calls, c.calls) << c.what;
    EXPECT_EQ(out.empty(), c.rc != kOk) << c.what;
    // Each signing operation asks for its own digest.
    if (c.op == 1 || std::string(c.calls).find("create") == std::string::npos) {
      EXPECT_TRUE(fake_->hashes.empty()) << c.what;
    } else {
      EXPECT_EQ(fake_->hashes,
                std::vector<StoreHash>{c.op == 4 ? StoreHash::kSha256 : StoreHash::kSha1})
          << c.what;
    }
  }
}

TEST_F(StoreSteps, TheStoreIsAskedForTheCertificateItselfAndAnswersAreReturned) {
  SecureBytes out;
  ASSERT_EQ(Run(3, "data", out), kOk);
  EXPECT_EQ(fake_->der, std::string("\x30\x03\x02\x01\x07", 5));
  EXPECT_EQ(Text(out), "\x01\x02\x03\x04");
  ASSERT_EQ(Run(1, "block", out), kOk);
  EXPECT_EQ(Text(out), "block");
}

TEST_F(StoreSteps, RequestsRefusedWithoutTouchingTheStore) {
  // 11000 base64 characters with no END line, more than the store's PEM buffer is expected to
  // take.
  std::string oversize = "-----BEGIN CERTIFICATE-----\n" + std::string(11000, 'A');
  struct Case { const char* what; int op; const char* cert; std::string data; bool nullData;
                int rc; };
  const Case cases[] = {
      {"raw operation", 0, cert_.c_str(), "d", false, kErrArgument},
      {"operation 2", 2, cert_.c_str(), "d", false, kErrArgument},
      {"negative operation", -1, cert_.c_str(), "d", false, kErrArgument},
      {"operation 5", 5, cert_.c_str(), "d", false, kErrArgument},
      {"no certificate for SHA-256", 4, nullptr, "d", false, kErrArgument},
      {"no certificate", 3, nullptr, "d", false, kErrArgument},
      {"no data with a length", 3, cert_.c_str(), "dddd", true, kErrArgument},
      {"block over 1024 bytes", 1, cert_.c_str(), std::string(1025, 'b'), false, kErrArgument},
      {"empty text", 3, "", "d", false, kErrCertDecode},
      {"no BEGIN line", 3, "MIIB-----END CERTIFICATE-----", "d", false, kErrCertDecode},
      {"other armour", 3, "-----BEGIN DATA-----\nMIIB\n", "d", false, kErrCertDecode},
      {"larger than the buffer", 3, oversize.c_str(), "d", false, kErrCertDecode},
  };
  for (const Case& c : cases) {
    fake_->calls.clear();
    // out starts non-empty so the next check proves that a refusal clears it.
    SecureBytes out{9};
    EXPECT_EQ(store_->CertStoreOperation(c.op, c.cert, c.nullData ? nullptr : Bytes(c.data),
                                         c.data.size(), out),
              c.rc)
        << c.what;
    // Every one of these refusals has to happen before the backend is called at all.
    EXPECT_TRUE(fake_->calls.empty()) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  // 1024 bytes is still a block.
  SecureBytes out;
  // The block limit is inclusive: exactly 1024 bytes is accepted.
  EXPECT_EQ(Run(1, std::string(1024, 'b'), out), kOk);
}

// The expected value is header plus content length, or 0 when the bytes do not hold one complete
// definite-length SEQUENCE. For example, 30 82 01 00 has two length bytes, 0x0100 = 256, so the
// total is 4 + 256 = 260; with only 255 content bytes it is 0. 30 02 gives 2 + 2 = 4, and the
// trailing "zz" is ignored.
TEST(StoreDer, SequenceLength) {
  struct Case { std::string bytes; std::size_t length; };
  const Case cases[] = {
      {std::string("\x30\x00", 2), 2},
      {std::string("\x30\x02\x05\x00zz", 6), 4},
      {std::string("\x30\x81\x01\x00", 4), 4},
      {std::string("\x30\x82\x01\x00", 4) + std::string(256, 'x'), 260},
      {std::string("\x30\x82\x01\x00", 4) + std::string(255, 'x'), 0},  // shorter than it says
      {std::string("\x31\x00", 2), 0},                   // not a SEQUENCE
      {std::string("\x30\x80\x00\x00", 4), 0},           // indefinite length
      {std::string("\x30\x85\x00\x00\x00\x00\x01", 7), 0},
      {std::string("\x30", 1), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CSystemCertStore::DerSequenceLength(Bytes(c.bytes), c.bytes.size()), c.length)
        << quenta_test::ToHex(c.bytes);
}

}  // namespace
