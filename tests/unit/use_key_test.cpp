// Using keys end to end through the key store: SetKey, SelectKey, UseKey,
// ReleaseKey with real keys made by the openssl tool, key files on disc and
// an NSS database, signatures checked by the openssl tool.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base_rsa.h"
#include "base/encoding.h"
#include "engine/keys_storage.h"
#include "base/result_codes.h"
#include "platform/nss_store.h"
#include "base/texts.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/test_support.h"
#include "tests/unit/store_identity.h"
#include "operations/engine_defaults.h"

namespace {

using namespace quenta;
using quenta_test::ReadFile;
using quenta_test::RunQuiet;
using quenta_test::ScopedEnv;
using quenta_test::ScriptedUi;
using quenta_test::TempDir;
using quenta_test::ToHex;
using quenta_test::WriteFile;

// Runs full key-store sessions and checks their outcome from outside. Signatures are checked with
// openssl dgst, stored places through GetKeyLocation, and failures through the failure count, page
// events and UI messages. Material builds two RSA keys in every form, two certificate identities
// and an open and a locked NSS database once per test program, and every test reads the same
// files. Each fixture points XDG_CONFIG_HOME at a fresh directory and the NSS variable at the open
// database, selects language 1 until it is destroyed, and routes page events to PageEvents and
// password prompts to PasswordPrompt. PasswordPrompt writes into the global g_asked, so the
// fixture resets it on construction and tests reset it again before counting questions.
constexpr char kKeyPassword[] = "key-pass";
constexpr char kPkcs8Password[] = "p8-pass";
constexpr char kDbPassword[] = "db-secret";

// Removes only trailing newlines, carriage returns and spaces, which is enough for one line of
// tool output; leading text is kept.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Hex of the SHA-1 of the raw bytes, the form SetKey takes as a file key's check value.
std::string Sha1Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha1(), nullptr);
  return ToHex(std::string(reinterpret_cast<char*>(md), n));
}

// One RSA key in every form the engine takes it.
struct SoftKey {
  std::string pem, pub;
  std::string armour;      // own format, password kKeyPassword
  std::string prvFile;     // the armour as a key file
  std::string pkcs8File;   // encrypted PKCS#8 (-v2 des3), password kPkcs8Password
  std::string ownDigest;   // SHA-1(modulus || exponent), from the openssl tool's modulus
  std::string pkcs8Digest; // SHA-1(00 || modulus || exponent)

  // Generates the key with openssl genrsa, then derives the public PEM and a DER PKCS#8 copy
  // encrypted under kPkcs8Password. It then computes both digests from the printed modulus and
  // finally wraps the private key in the engine's own format. Any failing step returns false and
  // leaves the later fields unset.
  bool Make(const TempDir& dir, const std::string& name, int bits) {
    pem = dir.File(name + ".pem");
    pub = dir.File(name + ".pub");
    prvFile = dir.File(name + ".prv");
    pkcs8File = dir.File(name + ".der");
    if (!RunQuiet("openssl genrsa -out " + pem + " " + std::to_string(bits)) ||
        !RunQuiet("openssl rsa -in " + pem + " -pubout -out " + pub) ||
        !RunQuiet("openssl pkcs8 -topk8 -v2 des3 -in " + pem + " -outform DER -out " + pkcs8File +
                  " -passout pass:" + kPkcs8Password))
      return false;
    std::string modulusLine;
    quenta_test::RunCommand("openssl rsa -in " + pem + " -noout -modulus", &modulusLine);
    modulusLine = Trim(modulusLine);
    const std::string prefix = "Modulus=";
    // The modulus line must start with "Modulus="; any other output is treated as a failure.
    if (modulusLine.compare(0, prefix.size(), prefix) != 0) return false;
    SecureBytes modulus;
    if (HexDecode(modulusLine.c_str() + prefix.size(), modulus) != kOk) return false;
    const std::string mod(modulus.begin(), modulus.end());
    const std::string exponent("\x01\x00\x01", 3);  // genrsa's 65537
    ownDigest = Sha1Hex(mod + exponent);
    // One extra zero byte goes before the modulus, as a DER INTEGER carries for a modulus whose
    // top bit is set. The two digests of one key therefore differ, and each kind is registered
    // with its own digest.
    pkcs8Digest = Sha1Hex(std::string(1, '\0') + mod + exponent);

    FILE* f = std::fopen(pem.c_str(), "r");
    if (!f) return false;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key) return false;
    // WrapOwnFormat encrypts the decoded key under kKeyPassword; the armour is then also written
    // out as the .prv key file.
    const int rc = CBaseRSA::WrapOwnFormat(key, kKeyPassword, armour);
    EVP_PKEY_free(key);
    WriteFile(prvFile, armour);
    return rc == kOk;
  }
};

// Holds the shared test data. ok is true only if both keys, both identities and both databases
// were made; && stops at the first failure. Only id is put into the databases, so other's
// certificate is found in neither.
struct Material {
  TempDir dir;
  SoftKey a, b;
  quenta_test::StoreIdentity id, other;
  std::string openDb, lockedDb;
  bool ok = false;

  Material() {
    openDb = dir.File("open");
    lockedDb = dir.File("locked");
    ok = a.Make(dir, "a", 2048) && b.Make(dir, "b", 1024) &&
         quenta_test::MakeStoreIdentity(dir.path(), "id", "rsa:2048", id) &&
         quenta_test::MakeStoreIdentity(dir.path(), "other", "rsa:1024", other) &&
         quenta_test::MakeNssDatabase(openDb, "", {&id}) &&
         quenta_test::MakeNssDatabase(lockedDb, kDbPassword, {&id});
  }
  static Material& Get() {
    // A function-local static, built on the first call and shared by every test in the program.
    static Material m;
    return m;
  }
};

struct PageEvents : IPageTarget {
  struct Event { std::string reserved, name, label; int count; };
  // Events are kept in arrival order; tests compare name, label and the running count after wrong
  // passwords.
  std::vector<Event> events;
  void DeliverWKPEvent(const std::string& r, const std::string& k, const std::string& l,
                       int c) override {
    events.push_back({r, k, l, c});
  }
};

// What the password callbacks were asked and answer.
struct Asked {
  std::vector<int> kinds;
  std::vector<std::string> labels;
  // The value PasswordPrompt returns: 1 lets the use go on, and tests set 2 to cancel it.
  int answer = 1;
  std::string password;
};
Asked g_asked;

int PasswordPrompt(int kind, const char* label, char* buffer, std::size_t size) {
  g_asked.kinds.push_back(kind);
  g_asked.labels.push_back(label ? label : "");
  // snprintf terminates within size and truncates a longer password; a null label is recorded as
  // an empty string.
  std::snprintf(buffer, size, "%s", g_asked.password.c_str());
  return g_asked.answer;
}

// The key store with its decoded software key in view.
class InspectedStore : public CKeysStorage {
 public:
  using CKeysStorage::CKeysStorage;
  // A null result means the store holds no decoded software key.
  EVP_PKEY* DecodedKey() const { return rsa_.Key(); }
};

class UseKeyFlow : public ::testing::Test {
 protected:
  // The environment overrides are members declared before store_, so they are in force when the
  // store is built and restored only after it is destroyed. m() also builds Material on first use
  // here.
  UseKeyFlow() : config_("XDG_CONFIG_HOME", home_.path()), nssDb_(kNssDatabaseEnv, m().openDb) {
    SelectLanguage(1);
    store_.PageCallback().SetTarget(&page_);
    // g_asked outlives each fixture, so it is reset for every test.
    g_asked = Asked();
  }
  ~UseKeyFlow() override { SelectLanguage(0); }
  // A failed Material fails every test here with one message instead of letting later steps run on
  // missing files.
  void SetUp() override { ASSERT_TRUE(m().ok) << "test keys or databases could not be made"; }

  static const Material& m() { return Material::Get(); }
  static std::string Hex(const std::string& s) { return ToHex(s); }

  int Select(const char* name) {
    return store_.SelectKey(name, 0, nullptr, nullptr, nullptr);
  }
  int Use(int op, int ask, const char* password, const std::string& data, SecureBytes& out,
          PasswordCallback cb = nullptr) {
    // Only op, ask, password, data and callback vary; the remaining outputs are passed as null and
    // the data goes in as raw bytes.
    return store_.UseKey(op, ask, password, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), out, 0, nullptr, nullptr, cb, nullptr, nullptr);
  }
  std::string Location(const char* name) {
    std::string hex;
    // GetKeyLocation yields the stored path as hex. "unreadable" covers any failure, for example a
    // key that never had a location stored.
    return store_.GetKeyLocation(name, hex) == kOk ? hex : "unreadable";
  }
  static std::string LocationHex(const std::string& path) {
    // The expected stored form is the path bytes in hex followed by 00; for example, the path "ab"
    // gives 616200.
    return ToHex(path) + "00";
  }
  // openssl dgst -verify of a signature over data with the public key.
  bool Verifies(const std::string& pub, const char* digest, const std::string& data,
                const SecureBytes& sig) {
    // Data and signature go to fixed file names in work_, so each call overwrites the previous
    // pair.
    WriteFile(work_.File("data"), data);
    WriteFile(work_.File("sig"), std::string(sig.begin(), sig.end()));
    return RunQuiet(std::string("openssl dgst -") + digest + " -verify " + pub + " -signature " +
                    work_.File("sig") + " " + work_.File("data"));
  }

  TempDir home_, work_;
  ScopedEnv config_, nssDb_;
  ScriptedUi ui_;
  PageEvents page_;
  // The certificate store asks for its password through PasswordPrompt
  // (only a locked database asks at all).
  InspectedStore store_{StoreServices()};

 private:
  EngineServices StoreServices() {
    EngineServices services = DefaultEngineServices(ui_);
    services.passwordPrompt = PasswordPrompt;
    return services;
  }
};

// ---------------------------------------------------------------- repository keys

TEST_F(UseKeyFlow, RepositoryKeysSignAndTheSignaturesVerify) {
  struct Case { int kind; int op; const char* digest; };
  // Kinds 0 and 6 both take the armour itself as the key value. SetKey accepts the name "bank"
  // again in every case.
  const Case cases[] = {{0, 3, "sha1"}, {0, 4, "sha256"}, {6, 3, "sha1"}, {6, 4, "sha256"}};
  const std::string order = "Przelew 100,00 PLN na rachunek 12 3456";
  for (const Case& c : cases) {
    ASSERT_EQ(store_.SetKey("bank", Hex("Main key").c_str(), Hex(m().a.armour).c_str(),
                            static_cast<uint8_t>(c.kind)),
              kOk);
    ASSERT_EQ(Select("bank"), kOk);
    SecureBytes sig;
    ASSERT_EQ(Use(c.op, 0, kKeyPassword, order, sig), kOk) << c.kind << "/" << c.op;
    // Key a is 2048 bits, so each signature is 256 bytes.
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(Verifies(m().a.pub, c.digest, order, sig)) << c.kind << "/" << c.op;
    EXPECT_EQ(store_.ReleaseKey(), kOk);
    // Without the remember flag, nothing of the key stays in the store after release.
    EXPECT_FALSE(store_.HasKeyMaterial());
  }
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(page_.events.empty());
}

TEST_F(UseKeyFlow, ThreeWrongPasswordsBlockTheKeyAndASuccessResetsTheCount) {
  EXPECT_EQ(store_.SetKey("bank", Hex("Main key").c_str(), Hex(m().a.armour).c_str(), 0), kOk);
  SecureBytes sig;

  // Two failures, then a success: the count starts again.
  ASSERT_EQ(Select("bank"), kOk);
  EXPECT_EQ(Use(3, 0, "wrong", "x", sig), kErrBadPassword);
  EXPECT_EQ(Use(3, 0, "wrong", "x", sig), kErrBadPassword);
  // failures lives in the stored entry that FindKey returns, and it grows with each wrong password
  // within one selection.
  EXPECT_EQ(store_.FindKey("bank")->failures, 2);
  EXPECT_EQ(Use(3, 0, kKeyPassword, "x", sig), kOk);
  EXPECT_EQ(store_.FindKey("bank")->failures, 0);
  (void)store_.ReleaseKey();

  page_.events.clear();
  ui_.messages.clear();
  ASSERT_EQ(Select("bank"), kOk);
  for (int i = 1; i <= 3; ++i) {
    // Each failure leaves sig empty, sends one page event and shows message 571.
    EXPECT_EQ(Use(3, 0, "wrong", "x", sig), kErrBadPassword);
    EXPECT_TRUE(sig.empty());
  }
  ASSERT_EQ(page_.events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(page_.events[i].reserved, "");
    EXPECT_EQ(page_.events[i].name, "bank");
    EXPECT_EQ(page_.events[i].label, "Main key");
    // The count in each page event is the running failure count: 1, 2 and 3.
    EXPECT_EQ(page_.events[i].count, i + 1);
  }
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{571, 571, 571}));
  EXPECT_EQ(ui_.messages[0].caption, LoadText(228));
  (void)store_.ReleaseKey();

  // The fourth use is refused before any password is asked, even the right one.
  ui_.messages.clear();
  g_asked.password = kKeyPassword;
  ASSERT_EQ(Select("bank"), kOk);
  // Once blocked, neither the callback path nor a correct password gets through. Each refusal
  // shows message 556 and sends no new page event.
  EXPECT_EQ(Use(3, 1, nullptr, "x", sig, PasswordPrompt), kErrKeyBlocked);
  EXPECT_EQ(Use(3, 0, kKeyPassword, "x", sig), kErrKeyBlocked);
  EXPECT_TRUE(g_asked.kinds.empty());
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{556, 556}));
  EXPECT_EQ(page_.events.size(), 3u);
}

// ---------------------------------------------------------------- the password

TEST_F(UseKeyFlow, TheDecodedKeyIsFreedAtRelease) {
  EXPECT_EQ(store_.SetKey("bank", Hex("Main key").c_str(), Hex(m().a.armour).c_str(), 0), kOk);
  // Kinds 1 and 8 carry a digest instead of key material; the key itself comes from the file set
  // with SetKeyLocation.
  EXPECT_EQ(store_.SetKey("file", Hex("a").c_str(), m().a.ownDigest.c_str(), 1), kOk);
  EXPECT_EQ(store_.SetKey("p8", Hex("a").c_str(), m().a.pkcs8Digest.c_str(), 8), kOk);
  EXPECT_EQ(store_.SetKeyLocation("file", m().a.prvFile.c_str()), kOk);
  EXPECT_EQ(store_.SetKeyLocation("p8", m().a.pkcs8File.c_str()), kOk);
  struct Case { const char* name; const char* password; int remember; };
  const Case cases[] = {{"bank", kKeyPassword, 0}, {"file", kKeyPassword, 0},
                        {"p8", kPkcs8Password, 0}, {"bank", kKeyPassword, 1},
                        {"p8", kPkcs8Password, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.remember ? ", password kept" : ""));
    store_.SetRememberFlag(c.remember);
    SecureBytes sig;
    ASSERT_EQ(Select(c.name), kOk);
    ASSERT_EQ(Use(3, 0, c.password, "x", sig), kOk);
    EXPECT_NE(store_.DecodedKey(), nullptr);
    EXPECT_EQ(store_.ReleaseKey(), kOk);
    // DecodedKey returning null shows the release freed the decoded key, whatever the kind and
    // whether the password is kept.
    EXPECT_EQ(store_.DecodedKey(), nullptr);
    // A kept password keeps the encrypted material only; the key is
    // decoded again for the next use.
    EXPECT_EQ(store_.HasKeyMaterial(), c.remember == 1);
    if (c.remember) {
      ASSERT_EQ(Select(c.name), kOk);
      // No password is passed; the kept password decodes the kept material again, and the
      // signature still verifies.
      ASSERT_EQ(Use(3, 0, nullptr, "y", sig), kOk);
      EXPECT_TRUE(Verifies(m().a.pub, "sha1", "y", sig));
      EXPECT_EQ(store_.ReleaseKey(), kOk);
      EXPECT_EQ(store_.DecodedKey(), nullptr);
      // The kept password is dropped so the next case starts with nothing kept.
      store_.ForgetPassword();
    }
  }
  // A failed use after a good one: freed at release too.
  store_.SetRememberFlag(0);
  SecureBytes sig;
  ASSERT_EQ(Select("bank"), kOk);
  ASSERT_EQ(Use(3, 0, kKeyPassword, "x", sig), kOk);
  // Operation 99 fails with the argument error after the earlier use in this selection had already
  // decoded the key.
  EXPECT_EQ(Use(99, 0, kKeyPassword, "x", sig), kErrArgument);
  EXPECT_EQ(store_.ReleaseKey(), kOk);
  EXPECT_EQ(store_.DecodedKey(), nullptr);
  // The page removed the key while it was in use: nothing is selected any
  // more, and the release still frees what was decoded.
  ASSERT_EQ(Select("bank"), kOk);
  ASSERT_EQ(Use(3, 0, kKeyPassword, "x", sig), kOk);
  ASSERT_EQ(store_.RemoveKey("bank"), kOk);
  // After RemoveKey there is no selected key, so the release reports kErrNoKey, yet the decoded
  // key is still freed.
  EXPECT_EQ(store_.ReleaseKey(), kErrNoKey);
  EXPECT_EQ(store_.DecodedKey(), nullptr);
}

TEST_F(UseKeyFlow, AskFlagAsksThroughTheCallback) {
  EXPECT_EQ(store_.SetKey("bank", Hex("Main key").c_str(), Hex(m().a.armour).c_str(), 0), kOk);
  EXPECT_EQ(store_.SetKey("file", Hex("a").c_str(), m().a.ownDigest.c_str(), 1), kOk);
  EXPECT_EQ(store_.SetKeyLocation("file", m().a.prvFile.c_str()), kOk);
  SecureBytes sig;

  struct Case { const char* name; int kind; std::string label; };
  const Case cases[] = {{"bank", 0, "Main key"}, {"file", 1, "a"}};
  for (const Case& c : cases) {
    g_asked = Asked();
    g_asked.password = kKeyPassword;
    ASSERT_EQ(Select(c.name), kOk);
    // The password argument is not used when asking.
    EXPECT_EQ(Use(3, 1, "wrong", "x", sig, PasswordPrompt), kOk) << c.name;
    // The callback is asked exactly once, with kind 0 for a repository key and 1 for a key file,
    // and with the key's label as text.
    EXPECT_EQ(g_asked.kinds, std::vector<int>{c.kind});
    EXPECT_EQ(g_asked.labels, std::vector<std::string>{c.label});
    EXPECT_TRUE(Verifies(m().a.pub, "sha1", "x", sig));

    // Cancel: 8, nothing counted or reported.
    g_asked.answer = 2;
    EXPECT_EQ(Use(3, 1, kKeyPassword, "x", sig, PasswordPrompt), kErrCancelled) << c.name;
    EXPECT_TRUE(sig.empty());
    (void)store_.ReleaseKey();
  }
  // Neither the answered questions nor the cancels touched the failure count, the page or the
  // messages.
  EXPECT_EQ(store_.FindKey("bank")->failures, 0);
  EXPECT_TRUE(page_.events.empty());
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(UseKeyFlow, RememberedPasswordIsUsedWithoutAsking) {
  EXPECT_EQ(store_.SetKey("bank", Hex("Main key").c_str(), Hex(m().a.armour).c_str(), 0), kOk);
  SecureBytes sig;

  // Without the remember flag a success keeps nothing.
  ASSERT_EQ(Select("bank"), kOk);
  ASSERT_EQ(Use(3, 0, kKeyPassword, "x", sig), kOk);
  // A success with the flag off keeps no password.
  EXPECT_FALSE(store_.HasKeptPassword());
  (void)store_.ReleaseKey();

  // A failure with the flag keeps nothing either.
  store_.SetRememberFlag(1);
  ASSERT_EQ(Select("bank"), kOk);
  EXPECT_EQ(Use(3, 0, "wrong", "x", sig), kErrBadPassword);
  EXPECT_FALSE(store_.HasKeptPassword());
  // A wrong password with the flag on keeps nothing; only this later success does.
  ASSERT_EQ(Use(3, 0, kKeyPassword, "x", sig), kOk);
  EXPECT_TRUE(store_.HasKeptPassword());
  (void)store_.ReleaseKey();

  // The next use takes the kept password: no question, the argument ignored.
  ASSERT_EQ(Select("bank"), kOk);
  EXPECT_EQ(Use(4, 1, "wrong", "y", sig, PasswordPrompt), kOk);
  EXPECT_TRUE(g_asked.kinds.empty());
  EXPECT_TRUE(Verifies(m().a.pub, "sha256", "y", sig));
  (void)store_.ReleaseKey();

  // Forgotten, it is asked for again.
  store_.SetRememberFlag(0);
  // With the flag cleared and the kept password dropped, the ask flag reaches the callback again,
  // once.
  store_.ForgetPassword();
  g_asked.password = kKeyPassword;
  ASSERT_EQ(Select("bank"), kOk);
  EXPECT_EQ(Use(3, 1, nullptr, "x", sig, PasswordPrompt), kOk);
  EXPECT_EQ(g_asked.kinds.size(), 1u);
}

// A kept password keeps the material of the key it unlocked, never for
// another key: selecting another key takes that key's own material.
TEST_F(UseKeyFlow, KeptMaterialNeverServesAnotherKey) {
  EXPECT_EQ(store_.SetKey("A", Hex("a").c_str(), Hex(m().a.armour).c_str(), 0), kOk);
  EXPECT_EQ(store_.SetKey("B", Hex("b").c_str(), Hex(m().b.armour).c_str(), 0), kOk);
  SecureBytes sig;
  store_.SetRememberFlag(1);
  ASSERT_EQ(Select("A"), kOk);
  ASSERT_EQ(Use(3, 0, kKeyPassword, "x", sig), kOk);
  ASSERT_TRUE(store_.HasKeptPassword());
  (void)store_.ReleaseKey();

  ASSERT_EQ(Select("B"), kOk);
  SecureBytes sigB;
  // Both armours are wrapped under kKeyPassword, so the password cannot tell the keys apart. What
  // is checked is that any signature made verifies with B's public key and not with A's.
  int rc = Use(3, 0, kKeyPassword, "x", sigB);
  if (rc == kOk) {
    EXPECT_TRUE(Verifies(m().b.pub, "sha1", "x", sigB));
    EXPECT_FALSE(Verifies(m().a.pub, "sha1", "x", sigB));
  } else {
    EXPECT_EQ(rc, kErrBadPassword);  // B's material, tried with A's password
  }
  (void)store_.ReleaseKey();
  // The flag and the kept password are cleared so nothing remains kept after the test.
  store_.SetRememberFlag(0);
  store_.ForgetPassword();
}

// ---------------------------------------------------------------- key files

TEST_F(UseKeyFlow, KeyFileAtTheRememberedPathIsUsedSilently) {
  // A file key whose stored path holds the right file is used with no message and no file dialog,
  // for both file kinds and both digests.
  EXPECT_EQ(store_.SetKey("file", Hex("a").c_str(), m().a.ownDigest.c_str(), 1), kOk);
  EXPECT_EQ(store_.SetKey("p8", Hex("a").c_str(), m().a.pkcs8Digest.c_str(), 8), kOk);
  EXPECT_EQ(store_.SetKeyLocation("file", m().a.prvFile.c_str()), kOk);
  EXPECT_EQ(store_.SetKeyLocation("p8", m().a.pkcs8File.c_str()), kOk);

  struct Case { const char* name; const char* password; int op; const char* digest; };
  const Case cases[] = {{"file", kKeyPassword, 3, "sha1"}, {"file", kKeyPassword, 4, "sha256"},
                        {"p8", kPkcs8Password, 3, "sha1"}, {"p8", kPkcs8Password, 4, "sha256"}};
  for (const Case& c : cases) {
    ASSERT_EQ(Select(c.name), kOk) << c.name;
    SecureBytes sig;
    EXPECT_EQ(Use(c.op, 0, c.password, "order", sig), kOk) << c.name << "/" << c.op;
    EXPECT_TRUE(Verifies(m().a.pub, c.digest, "order", sig)) << c.name << "/" << c.op;
    (void)store_.ReleaseKey();
  }
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(ui_.fileRequests.empty());
  // The stored path is unchanged after the uses.
  EXPECT_EQ(Location("file"), LocationHex(m().a.prvFile));
}

TEST_F(UseKeyFlow, KeyFileIsAskedForWhenItsPathIsMissingEmptyOrStale) {
  struct Case { const char* what; int kind; const char* stored; std::string file;
                const char* extension; const char* hint; const char* password; };
  const Case cases[] = {
      {"no path", 1, nullptr, m().a.prvFile, "prv", "(plik a.prv)", kKeyPassword},
      {"empty path", 1, "", m().a.prvFile, "prv", "(plik a.prv)", kKeyPassword},
      {"stale path", 1, "/nonexistent/a.prv", m().a.prvFile, "prv", "(plik a.prv)", kKeyPassword},
      {"PKCS#8 stale path", 8, "/nonexistent/a.der", m().a.pkcs8File, "der",
       "(plik private_key.der lub priv.der)", kPkcs8Password},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.messages.clear();
    ui_.fileRequests.clear();
    // Each case uses its own key name, "k" followed by the description, so locations stored by
    // earlier cases do not carry over.
    const std::string name = std::string("k") + c.what;
    EXPECT_EQ(store_.SetKey(name.c_str(), Hex("a").c_str(),
                            c.kind == 1 ? m().a.ownDigest.c_str() : m().a.pkcs8Digest.c_str(),
                            static_cast<uint8_t>(c.kind)),
              kOk);
    if (c.stored) {
      EXPECT_EQ(store_.SetKeyLocation(name.c_str(), c.stored), kOk);
    }

    // The scripted UI answers the next file dialog with the case's file.
    ui_.files.push_back(c.file);
    ASSERT_EQ(Select(name.c_str()), kOk);
    // Selection, not use, shows one warning 553 naming the expected file. It then opens one file
    // dialog with the key's label as the initial name and the kind's extension.
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0].textId, 553);
    EXPECT_EQ(ui_.messages[0].icon, MsgIcon::kWarning);
    EXPECT_NE(ui_.messages[0].text.find(c.hint), std::string::npos) << ui_.messages[0].text;
    ASSERT_EQ(ui_.fileRequests.size(), 1u);
    EXPECT_EQ(ui_.fileRequests[0].defaultExtension, c.extension);
    EXPECT_EQ(ui_.fileRequests[0].initialName, "a");

    SecureBytes sig;
    EXPECT_EQ(Use(3, 0, c.password, "order", sig), kOk);
    EXPECT_TRUE(Verifies(m().a.pub, "sha1", "order", sig));
    // The chosen path is stored when the key is released, and used next time.
    EXPECT_NE(Location(name.c_str()), LocationHex(c.file));
    EXPECT_EQ(store_.ReleaseKey(), kOk);
    EXPECT_EQ(Location(name.c_str()), LocationHex(c.file));
    ASSERT_EQ(Select(name.c_str()), kOk);
    // The second selection finds the stored path, so the request count stays at 1.
    EXPECT_EQ(ui_.fileRequests.size(), 1u);
    (void)store_.ReleaseKey();
  }

  // Cancelling the file dialog gives 8 and stores nothing.
  EXPECT_EQ(store_.SetKey("cancel", Hex("a").c_str(), m().a.ownDigest.c_str(), 1), kOk);
  // std::nullopt answers the file dialog as cancelled.
  ui_.files.push_back(std::nullopt);
  EXPECT_EQ(Select("cancel"), kErrCancelled);
  (void)store_.ReleaseKey();
  // The cancelled key never got a location, so GetKeyLocation fails.
  EXPECT_EQ(Location("cancel"), "unreadable");
}

TEST_F(UseKeyFlow, KeyFileWithTheWrongContentIsForgotten) {
  // notes.prv exists but holds no armour, which gives the hex-data error.
  WriteFile(work_.File("notes.prv"), "no armour in here");
  struct Case { const char* what; int kind; std::string file; const char* digest;
                const char* password; int rc; };
  const Case cases[] = {
      {"another key", 1, m().b.prvFile, m().a.ownDigest.c_str(), kKeyPassword,
       kErrKeyDigestMismatch},
      {"another PKCS#8 key", 8, m().b.pkcs8File, m().a.pkcs8Digest.c_str(), kPkcs8Password,
       kErrKeyDigestMismatch},
      {"bad data", 1, work_.File("notes.prv"), m().a.ownDigest.c_str(), kKeyPassword,
       kErrHexData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(store_.SetKey("k", Hex("a").c_str(), c.digest, static_cast<uint8_t>(c.kind)), kOk);
    EXPECT_EQ(store_.SetKeyLocation("k", c.file.c_str()), kOk);
    ui_.messages.clear();
    ui_.fileRequests.clear();

    ASSERT_EQ(Select("k"), kOk);
    SecureBytes sig;
    // The content is checked at use. Another key's file fails the digest comparison, plain text
    // fails to decode, and no signature is returned.
    EXPECT_EQ(Use(3, 0, c.password, "order", sig), c.rc);
    EXPECT_TRUE(sig.empty());
    // The bad path is dropped at once: only the terminator 00 remains, and the release does not
    // store it again.
    EXPECT_EQ(Location("k"), "00");
    (void)store_.ReleaseKey();
    EXPECT_EQ(Location("k"), "00");
    // A wrong file is not a wrong password: no message is shown and no failure is counted.
    EXPECT_TRUE(ui_.messages.empty());
    EXPECT_EQ(store_.FindKey("k")->failures, 0);

    // The next selection asks for the file again.
    ui_.files.push_back(std::nullopt);
    EXPECT_EQ(Select("k"), kErrCancelled);
    EXPECT_EQ(ui_.MessageIds(), std::vector<int>{553});
    EXPECT_EQ(ui_.fileRequests.size(), 1u);
    (void)store_.ReleaseKey();
  }
  EXPECT_TRUE(page_.events.empty());
}

// A PKCS#8 file that is there but holds no key is told apart at selection,
// before any password is asked: its own message and the file dialog; when
// the user declines, 98 and the place stays remembered.
TEST_F(UseKeyFlow, PresentPkcs8GarbageIsNamedAtSelectionAndKept) {
  WriteFile(work_.File("garbage.der"), "not a PKCS#8 structure");
  EXPECT_EQ(store_.SetKey("k", Hex("a").c_str(), m().a.pkcs8Digest.c_str(), 8), kOk);
  EXPECT_EQ(store_.SetKeyLocation("k", work_.File("garbage.der").c_str()), kOk);
  ui_.files.push_back(std::nullopt);
  // The file dialog is cancelled here, yet selection reports kErrPkcs8Parse rather than
  // kErrCancelled, after the unreadable-file message.
  EXPECT_EQ(Select("k"), kErrPkcs8Parse);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{kTextKeyFileUnreadable});
  EXPECT_EQ(ui_.fileRequests.size(), 1u);
  (void)store_.ReleaseKey();
  // The garbage file's place is still stored, and no failure was counted.
  EXPECT_EQ(Location("k"), LocationHex(work_.File("garbage.der")));
  EXPECT_EQ(store_.FindKey("k")->failures, 0);

  // The right file chosen instead signs, and replaces the place.
  ui_.files.push_back(m().a.pkcs8File);
  ASSERT_EQ(Select("k"), kOk);
  SecureBytes sig;
  EXPECT_EQ(Use(3, 0, kPkcs8Password, "order", sig), kOk);
  EXPECT_TRUE(Verifies(m().a.pub, "sha1", "order", sig));
  EXPECT_EQ(store_.ReleaseKey(), kOk);
  EXPECT_EQ(Location("k"), LocationHex(m().a.pkcs8File));
  EXPECT_TRUE(page_.events.empty());
}

// A file the user has just chosen that turns out to hold another key is
// forgotten too: the pending path is not stored at release.
TEST_F(UseKeyFlow, WrongKeyFileJustChosenIsNotStoredAtRelease) {
  EXPECT_EQ(store_.SetKey("k", Hex("a").c_str(), m().a.ownDigest.c_str(), 1), kOk);
  ui_.files.push_back(m().b.prvFile);
  ASSERT_EQ(Select("k"), kOk);
  SecureBytes sig;
  // The chosen file holds key b, whose digest does not match a's.
  EXPECT_EQ(Use(3, 0, kKeyPassword, "order", sig), kErrKeyDigestMismatch);
  (void)store_.ReleaseKey();
  // b's path was not stored, so the next selection opens the file dialog again, the second request
  // in this test.
  EXPECT_NE(Location("k"), LocationHex(m().b.prvFile));
  ui_.files.push_back(std::nullopt);
  EXPECT_EQ(Select("k"), kErrCancelled);
  EXPECT_EQ(ui_.fileRequests.size(), 2u);
}

TEST_F(UseKeyFlow, Pkcs8FileWrongPasswordCounts) {
  EXPECT_EQ(store_.SetKey("p8", Hex("a").c_str(), m().a.pkcs8Digest.c_str(), 8), kOk);
  EXPECT_EQ(store_.SetKeyLocation("p8", m().a.pkcs8File.c_str()), kOk);
  ASSERT_EQ(Select("p8"), kOk);
  SecureBytes sig;
  // A wrong PKCS#8 password counts like one on a repository key: failure count 1, one page event
  // and message 571.
  EXPECT_EQ(Use(3, 0, "wrong", "order", sig), kErrBadPassword);
  EXPECT_EQ(store_.FindKey("p8")->failures, 1);
  ASSERT_EQ(page_.events.size(), 1u);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{571});
  // A wrong password does not make the file forgotten.
  EXPECT_EQ(Location("p8"), LocationHex(m().a.pkcs8File));
}

// ---------------------------------------------------------------- certificate store

TEST_F(UseKeyFlow, StoreKeySignsAfterConsent) {
  // Kind 3 keys are registered by certificate text and signed through the NSS database; selection
  // holds no key material for them.
  EXPECT_EQ(store_.SetKey("store", Hex("Certyfikat").c_str(), m().id.certText.c_str(), 3), kOk);
  const std::string order = "order for the store";
  WriteFile(work_.File("order"), order);
  // openssl signs with the identity's private key. PKCS#1 v1.5 signatures are deterministic, so
  // the store's signature must match byte for byte.
  const std::string expected = quenta_test::OpensslSha1Signature(m().id, work_.File("order"));
  ASSERT_FALSE(expected.empty());

  ASSERT_EQ(Select("store"), kOk);
  EXPECT_FALSE(store_.HasKeyMaterial());
  SecureBytes sig;
  // The ask flag does not ask for a store key.
  ASSERT_EQ(Use(3, 1, nullptr, order, sig, PasswordPrompt), kOk);
  EXPECT_EQ(ToHex(std::string(sig.begin(), sig.end())), ToHex(expected));
  EXPECT_TRUE(g_asked.kinds.empty());
  // Before signing, the store asks for consent with message 351, caption 228 and OK and Cancel
  // buttons.
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].textId, 351);
  EXPECT_EQ(ui_.messages[0].text, LoadText(351));
  EXPECT_EQ(ui_.messages[0].caption, LoadText(228));
  EXPECT_EQ(ui_.messages[0].buttons, MsgButtons::kOkCancel);

  // Sign's SHA-256 signature: the same consent first, then a signature
  // that openssl verifies with SHA-256 (and not with SHA-1).
  ui_.messages.clear();
  // Operation 4 asks the same consent again and gives a signature that verifies with SHA-256 only.
  ASSERT_EQ(Use(4, 0, nullptr, order, sig), kOk);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{351});
  EXPECT_TRUE(Verifies(m().id.pub, "sha256", order, sig));
  EXPECT_FALSE(Verifies(m().id.pub, "sha1", order, sig));
  EXPECT_EQ(store_.ReleaseKey(), kOk);

  // A certificate that is not in the store.
  ui_.messages.clear();
  EXPECT_EQ(store_.SetKey("missing", Hex("Inny").c_str(), m().other.certText.c_str(), 3), kOk);
  ASSERT_EQ(Select("missing"), kOk);
  // other's certificate is in no database. Consent is still asked, and the use then fails with
  // kErrCertNotFound.
  EXPECT_EQ(Use(3, 0, nullptr, order, sig), kErrCertNotFound);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{351});
  (void)store_.ReleaseKey();
  EXPECT_TRUE(page_.events.empty());
}

TEST_F(UseKeyFlow, StoreConsentCancelLeavesTheStoreUntouched) {
  // A locked database shows whether the store was opened: it asks to be unlocked.
  ScopedEnv locked(kNssDatabaseEnv, m().lockedDb);
  EXPECT_EQ(store_.SetKey("store", Hex("Certyfikat").c_str(), m().id.certText.c_str(), 3), kOk);
  ASSERT_EQ(Select("store"), kOk);
  struct Case { int op; const char* digest; };
  for (const Case& c : {Case{3, "sha1"}, Case{4, "sha256"}}) {
    SCOPED_TRACE(c.digest);
    g_asked = Asked();
    g_asked.password = kDbPassword;
    SecureBytes sig;

    ui_.answers.push_back(kIdCancel);
    // Cancelling consent returns kErrCancelled before the database is opened, which the empty
    // g_asked shows.
    EXPECT_EQ(Use(c.op, 0, nullptr, "order", sig), kErrCancelled);
    EXPECT_TRUE(g_asked.kinds.empty());
    EXPECT_TRUE(sig.empty());

    ui_.answers.push_back(kIdOk);
    // After consent, the locked database asks once with kind 3, and in every round, so its
    // password is not kept between rounds.
    EXPECT_EQ(Use(c.op, 0, nullptr, "order", sig), kOk);
    EXPECT_EQ(g_asked.kinds, std::vector<int>{3});
    EXPECT_TRUE(Verifies(m().id.pub, c.digest, "order", sig));

    // The database's own prompt cancelled.
    g_asked.answer = 2;
    // Cancelling the database's own prompt gives kErrStoreSignCancelled and is not counted as a
    // wrong password.
    EXPECT_EQ(Use(c.op, 0, nullptr, "order", sig), kErrStoreSignCancelled);
    EXPECT_EQ(store_.FindKey("store")->failures, 0);
  }
  (void)store_.ReleaseKey();
}

}  // namespace
