// The engine's signing operations end to end with real keys: Sign through
// the sign dialog driven by the scripted user interface, Sign2 without it,
// and the two-step login challenge (EncryptRand, DecryptRand) with its state
// machine. Signatures and raw blocks are checked with the openssl tool.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "dialogs/password_dlg.h"
#include "operations/engine_defaults.h"
#include "operations/keys_storage_comp.h"
#include "engine/network_msg.h"
#include "engine/password_digest.h"
#include "base/result_codes.h"
#include "platform/nss_store.h"
#include "base/texts.h"
#include "signing/sign_dlg.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/test_support.h"
#include "tests/unit/sign_test_support.h"
#include "tests/unit/store_identity.h"

namespace {

using namespace quenta;
using quenta_test::AsString;
using quenta_test::kSignKeyPassword;
using quenta_test::MachineComponents;
using quenta_test::ScopedEnv;
using quenta_test::ScriptedDialog;
using quenta_test::ScriptedUi;
using quenta_test::SignKey;
using quenta_test::TempDir;
using quenta_test::ToHex;
using quenta_test::Unhex;

using D = CSignDlg;

// Order text used by every signing test: Sign receives its hex form via ToHex, while signature
// checks run over these raw bytes.
constexpr char kOrder[] = "1:Kwota:100,00|2:Waluta:PLN|";

// Out-values of one Sign call: rc starts at -1 and is overwritten by the call, and the strings are
// filled through the pointers Sign receives.
struct SignOutcome {
  int rc = -1;
  std::string signature, used, names;
};

// Out-values of one EncryptRand call; message is the hex record that Parse unpacks.
struct LoginOutcome {
  int rc = -1;
  std::string message, used, names;
};

// Each test gets its own config home, work directory, machine settings, scripted user interface
// and engine, so no key or challenge state carries over between tests; only the two RSA keys are
// shared.
class SigningOps : public ::testing::Test {
 protected:
  // config_ reads home_.path(), so home_ must be declared before config_ (it is, below). The USB
  // token entry is switched on so the reader-component check passes unless a test changes it.
  SigningOps() : config_("XDG_CONFIG_HOME", home_.path()) {
    SelectLanguage(0);
    components_.Set(true, false);
  }
  // The keys are made once per program by SignKeyPair::Get; if openssl could not make them, every
  // test stops here instead of failing later on confusing return codes.
  void SetUp() override { ASSERT_TRUE(keys().ok) << "test keys could not be made"; }

  static const quenta_test::SignKeyPair& keys() { return quenta_test::SignKeyPair::Get(); }

  // Kind 0 is a repository key whose data is the hex of the encrypted armour. The hex of the name
  // is passed as the second argument.
  void AddRepositoryKey(const char* name, const SignKey& key) {
    ASSERT_EQ(engine_.SetKey(name, ToHex(name).c_str(), key.RepositoryData().c_str(), 0), kOk);
  }
  // Kind 1 stores only the key's digest; the key material is then read from the .prv file set as
  // its location. Both calls must succeed or the test stops.
  void AddFileKey(const char* name, const SignKey& key) {
    ASSERT_EQ(engine_.SetKey(name, ToHex(name).c_str(), key.ownDigest.c_str(), 1), kOk);
    ASSERT_EQ(engine_.SetKeyLocation(name, key.prvFile.c_str()), kOk);
  }

  // Mode 1 is the dialog path (Sign) and mode 2 the silent path (Sign2), as the tests below use
  // them.
  SignOutcome Sign(const char* allowed, const char* key, const std::string& orderHex, int mode) {
    SignOutcome o;
    o.rc = engine_.Sign(allowed, key, orderHex.c_str(), mode, &o.signature, &o.used, &o.names);
    return o;
  }
  // Passes the first checks only when signing is allowed: 35 then, 600 while
  // a challenge is open.
  int Probe() { return Sign("|", "K", "00", 1).rc; }

  // Always offers the single allowed key K1 and names K1, so tests need only vary the page
  // challenge, mode and extra text.
  LoginOutcome Encrypt(const char* challenge, int mode = 1, const char* extra = "") {
    LoginOutcome o;
    o.rc = engine_.EncryptRand("|K1|", "K1", challenge, mode, extra, &o.message, &o.used, &o.names);
    return o;
  }
  // hasDigest starts false, so a test sees true only when DecryptRand set it.
  struct DecryptOutcome {
    int rc = -1;
    std::string digest, used, names;
    bool hasDigest = false;
  };
  // The allowed list is fixed to "|K1|"; the key actually used comes from the name inside the
  // record.
  DecryptOutcome Decrypt(const std::string& messageHex, int mode = 1) {
    DecryptOutcome o;
    o.rc = engine_.DecryptRand("|K1|", messageHex.c_str(), mode, &o.digest, &o.hasDigest, &o.used,
                               &o.names);
    return o;
  }

  // The sign dialog answered with the key password.
  void TypePasswordAndSign() {
    // Types the shared key password into the sign dialog and confirms; one script is queued per
    // expected dialog.
    ui_.scripts.push_back([](ScriptedDialog& d) {
      d.Type(D::kIdPassword, kSignKeyPassword);
      d.Click(kIdcOk);
    });
  }
  // The password pointer is captured by value and must outlive the dialog; every caller passes a
  // string literal or kSignKeyPassword.
  void AnswerPasswordDialog(const char* password) {
    ui_.scripts.push_back([password](ScriptedDialog& d) {
      // Fails the test if the script lands on any other dialog, such as the sign dialog, instead
      // of the password prompt.
      EXPECT_EQ(d.ResourceId(), CPasswordDialog::kResourceId);
      d.Type(CPasswordDialog::kEditId, password);
      d.Click(kIdcOk);
    });
  }

  // The record EncryptRand returned: key name and the raw block.
  static bool Parse(const std::string& messageHex, std::string& name, std::string& block) {
    // Unpack must return exactly 1; any other value is treated as a record that could not be read.
    const std::string bytes = Unhex(messageHex);
    CProofOfPossesion record;
    if (record.Unpack(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
      return false;
    // A record without a key name gives an empty name rather than a null dereference.
    name = record.keyName ? record.keyName : "";
    block.assign(reinterpret_cast<const char*>(record.result), record.resultLength);
    return true;
  }
  // A record for DecryptRand: the key name and the block as given.
  static std::string Record(const std::string& name, const std::string& block) {
    // Inverse of Parse: packs the name and block into the same record format and hex-encodes
    // PackedLength() bytes of it.
    CProofOfPossesion record;
    record.SetKeyName(name.c_str());
    record.SetResult(reinterpret_cast<const unsigned char*>(block.data()), block.size());
    const unsigned char* packed = record.Pack();
    return ToHex(std::string(reinterpret_cast<const char*>(packed), record.PackedLength()));
  }
  // Runs EncryptRand through the dialog and returns the 64-character
  // challenge text, recovered from the signed block with the public key.
  std::string OpenChallenge(const char* pageChallenge = "page-nonce", int mode = 1,
                            const char* extra = "") {
    TypePasswordAndSign();
    const LoginOutcome o = Encrypt(pageChallenge, mode, extra);
    EXPECT_EQ(o.rc, kOk);
    std::string name, block;
    EXPECT_TRUE(Parse(o.message, name, block));
    const std::string data = quenta_test::RecoverRaw(keys().a.pub, block, work_.path());
    const std::string prefix = std::string(pageChallenge) + "-";
    // The signed data must be the page challenge, a dash, 64 characters and one trailing zero
    // byte. For "page-nonce" the prefix is 11 characters, so exactly 76 bytes are expected.
    if (data.size() != prefix.size() + 65 || data.compare(0, prefix.size(), prefix) != 0) {
      ADD_FAILURE() << "unexpected signed data " << ToHex(data);
      return std::string();
    }
    // The trailing zero byte is dropped; only the 64 characters are returned as the challenge.
    return data.substr(prefix.size(), 64);
  }
  // Builds the reply a server would send: plain encrypted to key a with PKCS#1 v1.5 and wrapped in
  // a record naming K1.
  std::string Answer(const std::string& plain) {
    return Record("K1", quenta_test::EncryptFor(keys().a.pub, plain, work_.path()));
  }
  bool Verifies(const char* digest, const std::string& data, const std::string& signatureHex,
                const SignKey& key) {
    // The signature arrives as hex and is unhexed, while data is verified as the raw bytes.
    return quenta_test::VerifiesWith(key.pub, digest, data, Unhex(signatureHex), work_.path());
  }

  // Declaration order is construction order: home_ before config_, and ui_ before engine_, which
  // is built from DefaultEngineServices(ui_).
  TempDir home_, work_;
  ScopedEnv config_;
  MachineComponents components_;
  ScriptedUi ui_;
  CKeysStorageComp engine_{DefaultEngineServices(ui_)};
};

// ---------------------------------------------------------------- Sign and Sign2

TEST_F(SigningOps, ReaderComponentIsCheckedBeforeAnythingElse) {
  // Only an entry with value 1 counts. Empty settings fail, either reader set to 1 passes, and
  // values 0 and 2 both fail.
  struct Case { const char* settings; bool passes; };
  const Case cases[] = {
      {"", false},
      {"GemPCKey USB=1\n", true},
      {"GemPCTwin USB=1\n", true},
      {"GemPCKey USB=0\nGemPCTwin USB=2\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    components_.SetText(c.settings);
    // With no key added, a passing reader check falls through to kErrNoKey, which shows the reader
    // check runs first.
    EXPECT_EQ(Sign("|K|", "K", "00", 1).rc, c.passes ? kErrNoKey : kErrNoReaderComponent);
    // The silent path with an empty allowed list performs the same reader check.
    EXPECT_EQ(Sign("", "K", "00", 2).rc, c.passes ? kErrNoKey : kErrNoReaderComponent);
  }
  // Ahead of an open challenge too; the login operations do not check it.
  components_.SetText("");
  // Reader settings are now empty, but a key exists and EncryptRand fails on the empty page
  // challenge rather than on the reader.
  AddRepositoryKey("K1", keys().a);
  EXPECT_EQ(Encrypt("").rc, kErrArgument);
  // The reader error wins over the challenge that the failed EncryptRand left open.
  EXPECT_EQ(Probe(), kErrNoReaderComponent);
  EXPECT_EQ(Decrypt("zz").rc, kErrArgument);
  EXPECT_TRUE(ui_.dialogs.empty());
}

TEST_F(SigningOps, SignRefusalsComeInOrderWithoutADialog) {
  // With no keys at all, kErrNoKey comes before the allowed-list check.
  EXPECT_EQ(Sign("|", "K", "00", 1).rc, kErrNoKey);
  AddRepositoryKey("K1", keys().a);
  // An allowed list of a bare bar is refused once a key exists.
  EXPECT_EQ(Sign("|", "K1", "00", 1).rc, kErrAllowedKeysBar);
  // An empty string, odd lengths ("0", "313") and a non-hex digit ("0G") are all refused as order
  // arguments in both modes.
  for (const char* bad : {"", "0", "0G", "313"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Sign("|K1|", "K1", bad, 1).rc, kErrArgument);
    EXPECT_EQ(Sign("", "K1", bad, 2).rc, kErrArgument);
  }
  // A challenge opened by an EncryptRand that failed at once still blocks.
  EXPECT_EQ(Encrypt("").rc, kErrArgument);
  // A well-formed order in either mode is still refused while the challenge is open.
  EXPECT_EQ(Sign("|K1|", "K1", ToHex(kOrder), 1).rc, kErrChallenge);
  EXPECT_EQ(Sign("", "K1", ToHex(kOrder), 2).rc, kErrChallenge);
  EXPECT_EQ(Probe(), kErrChallenge);
  EXPECT_TRUE(ui_.dialogs.empty());
  EXPECT_TRUE(ui_.messages.empty());
}

// A repository key and a file key are both checked, so each storage kind goes through the same
// dialog path.
TEST_F(SigningOps, SignThroughTheDialogGivesAVerifyingSha256Signature) {
  AddRepositoryKey("K1", keys().a);
  AddFileKey("F", keys().b);
  engine_.SetSignDialogType(1);
  struct Case { const char* key; const SignKey* owner; };
  const Case cases[] = {{"K1", &keys().a}, {"F", &keys().b}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TypePasswordAndSign();
    const SignOutcome o = Sign("|K1|F|", c.key, ToHex(kOrder), 1);
    ASSERT_EQ(o.rc, kOk);
    EXPECT_EQ(o.used, c.key);
    // 256 hex characters are 128 bytes, one block of the 1024-bit test keys.
    EXPECT_EQ(o.signature.size(), 256u);
    EXPECT_EQ(o.signature, ToHex(Unhex(o.signature)));  // upper-case hex
    // The signature covers the raw order bytes, not the hex string given to Sign.
    EXPECT_TRUE(Verifies("sha256", kOrder, o.signature, *c.owner));
  }
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(ui_.fileRequests.empty());
}

// A key of the certificate store (the user's NSS database): Sign signs the
// order with SHA-256 after the consent question, Sign2 the data with SHA-1.
TEST_F(SigningOps, StoreKeySignsSha256ThroughTheDialogAndSha1Silently) {
  TempDir dir;
  quenta_test::StoreIdentity id;
  // This key is 2048 bits, so its signatures are 256 bytes raw, unlike the 1024-bit repository
  // keys.
  ASSERT_TRUE(quenta_test::MakeStoreIdentity(dir.path(), "store", "rsa:2048", id));
  ASSERT_TRUE(quenta_test::MakeNssDatabase(dir.File("db"), "", {&id}));
  // Points the engine at the NSS database just made, for the life of this test.
  ScopedEnv db(kNssDatabaseEnv, dir.File("db"));
  AddRepositoryKey("K1", keys().a);
  ASSERT_EQ(engine_.SetKey("C", ToHex("Certyfikat").c_str(), id.certText.c_str(), kKindCertStore),
            kOk);
  engine_.SetSignDialogType(1);
  quenta_test::WriteFile(dir.File("order"), kOrder);

  struct Case { int mode; const char* digest; const char* other; };
  for (const Case& c : {Case{1, "sha256", "sha1"}, Case{2, "sha1", "sha256"}}) {
    SCOPED_TRACE(c.digest);
    ui_.messages.clear();
    // Only mode 1 opens the sign dialog, so only it gets a script; both modes still show the
    // consent message.
    if (c.mode == 1) ui_.scripts.push_back([](ScriptedDialog& d) { d.Click(kIdcOk); });
    const SignOutcome o = Sign("|K1|C|", "C", ToHex(kOrder), c.mode);
    ASSERT_EQ(o.rc, kOk);
    EXPECT_EQ(o.used, "C");
    EXPECT_EQ(ui_.MessageIds(), std::vector<int>{351});  // the consent, answered OK
    const std::string signature = Unhex(o.signature);
    EXPECT_EQ(signature.size(), 256u);
    // Verifying with the expected digest and failing with the other proves which hash was used,
    // not merely that some signature was made.
    EXPECT_TRUE(quenta_test::OpensslVerifies(id, dir.File("order"), c.digest, signature));
    EXPECT_FALSE(quenta_test::OpensslVerifies(id, dir.File("order"), c.other, signature));
  }
}

TEST_F(SigningOps, CancelledDialogGivesEight) {
  AddRepositoryKey("K1", keys().a);
  // Escape on the first dialog ends Sign with nothing signed.
  ui_.scripts.push_back([](ScriptedDialog& d) { d.PressEscape(); });
  const SignOutcome o = Sign("|K1|", "K1", ToHex(kOrder), 1);
  EXPECT_EQ(o.rc, kErrCancelled);
  EXPECT_TRUE(o.signature.empty());
}

// A wrong password selects the key and reads its material; giving up after
// it must not leave the key selected with its material in memory.
TEST_F(SigningOps, GivingUpAfterAFailedAttemptReleasesTheKey) {
  AddRepositoryKey("K1", keys().a);
  engine_.SetSignDialogType(1);
  // After the wrong password the dialog stays open, so Escape in the same script reaches it.
  ui_.scripts.push_back([](ScriptedDialog& d) {
    d.Type(D::kIdPassword, "wrong");
    d.Click(kIdcOk);
    d.PressEscape();
  });
  const SignOutcome o = Sign("|K1|", "K1", ToHex(kOrder), 1);
  EXPECT_EQ(o.rc, kErrCancelled);
  // The key is no longer selected and its material is gone.
  EXPECT_EQ(engine_.CurrentKey(), nullptr);
  EXPECT_FALSE(engine_.HasKeyMaterial());
}

TEST_F(SigningOps, ThreeWrongPasswordsThenTheBlockedKeyEndsTheDialog) {
  AddRepositoryKey("K1", keys().a);
  engine_.SetSignDialogType(1);
  int stayedOpen = 0;
  // Each of the first three wrong passwords leaves the dialog open; stayedOpen counts that.
  ui_.scripts.push_back([&](ScriptedDialog& d) {
    for (int i = 0; i < 3; ++i) {
      d.Type(D::kIdPassword, "wrong");
      d.Click(kIdcOk);
      if (!d.Ended()) ++stayedOpen;
    }
    d.Type(D::kIdPassword, kSignKeyPassword);
    d.Click(kIdcOk);
  });
  const SignOutcome o = Sign("|K1|", "K1", ToHex(kOrder), 1);
  EXPECT_EQ(stayedOpen, 3);
  // The fourth attempt uses the right password, yet the now blocked key gives kErrKeyBlocked, and
  // the key is still reported as used.
  EXPECT_EQ(o.rc, kErrKeyBlocked);
  EXPECT_EQ(o.used, "K1");
  // Message 571 follows each wrong password and 556 ends the dialog; the dialog itself closes with
  // kIdOk.
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{571, 571, 571, 556}));
  EXPECT_EQ(ui_.dialogs.back().endValue, kIdOk);
}

TEST_F(SigningOps, Sign2SignsSilentlyWithSha1AndRefusesAnUnknownKey) {
  AddRepositoryKey("K1", keys().a);
  AddFileKey("F", keys().b);
  struct Case { const char* key; const SignKey* owner; };
  const Case cases[] = {{"K1", &keys().a}, {"F", &keys().b}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Cleared per case so the count below covers one Sign2 call only.
    ui_.dialogs.clear();
    AnswerPasswordDialog(kSignKeyPassword);
    const SignOutcome o = Sign("", c.key, ToHex(kOrder), 2);
    ASSERT_EQ(o.rc, kOk);
    EXPECT_EQ(o.used, c.key);
    EXPECT_TRUE(Verifies("sha1", kOrder, o.signature, *c.owner));
    // The password dialog only: no sign dialog.
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].resourceId, CPasswordDialog::kResourceId);
  }

  ui_.dialogs.clear();
  // An unknown key is refused before any dialog opens.
  const SignOutcome unknown = Sign("", "K9", ToHex(kOrder), 2);
  EXPECT_EQ(unknown.rc, kErrKeyKindUnusable);
  EXPECT_TRUE(ui_.dialogs.empty());

  // A password dialog cancelled in the silent path: 8.
  ui_.scripts.push_back([](ScriptedDialog& d) { d.PressEscape(); });
  EXPECT_EQ(Sign("", "K1", ToHex(kOrder), 2).rc, kErrCancelled);
}

// ---------------------------------------------------------------- the login challenge

TEST_F(SigningOps, ChallengeIsSignedAndTheAnswerAllowsSigningAgain) {
  AddRepositoryKey("K1", keys().a);
  engine_.SetSignDialogType(1);
  const std::string page = "nonce-from-the-bank";

  bool loginLayout = false;
  // The sign dialog must show the login layout: caption text 547, the login note visible, the
  // order list hidden, and OK as the button text.
  ui_.scripts.push_back([&](ScriptedDialog& d) {
    loginLayout = d.Caption() == LoadText(547) && d.Visible(D::kIdLoginNote) &&
                  !d.Visible(D::kIdOrderList) && d.Text(kIdcOk) == "OK";
    d.Type(D::kIdPassword, kSignKeyPassword);
    d.Click(kIdcOk);
  });
  const LoginOutcome o = Encrypt(page.c_str());
  ASSERT_EQ(o.rc, kOk);
  EXPECT_TRUE(loginLayout);
  std::string name, block;
  ASSERT_TRUE(Parse(o.message, name, block));
  EXPECT_EQ(o.message, ToHex(Unhex(o.message)));
  EXPECT_EQ(name, "K1");
  EXPECT_EQ(o.used, "K1");
  const std::string data = quenta_test::RecoverRaw(keys().a.pub, block, work_.path());
  // 19 characters of page challenge plus a dash, 64 characters and a zero byte give 85 bytes.
  ASSERT_EQ(data.size(), page.size() + 66);
  EXPECT_EQ(data.substr(0, page.size() + 1), page + "-");
  const std::string challenge = data.substr(page.size() + 1, 64);
  EXPECT_EQ(challenge, ToHex(Unhex(challenge)));  // 32 bytes, upper-case hex
  // The zero byte ends the signed data.
  EXPECT_EQ(data.back(), '\0');

  // While the challenge is open both Sign modes are blocked.
  EXPECT_EQ(Probe(), kErrChallenge);
  EXPECT_EQ(Sign("", "K1", ToHex(kOrder), 2).rc, kErrChallenge);

  // The answer is checked silently with the password kept since EncryptRand.
  const std::size_t dialogsBefore = ui_.dialogs.size();
  // No dialog opens, because the key password from EncryptRand is reused.
  const DecryptOutcome answer = Decrypt(Answer(challenge));
  EXPECT_EQ(answer.rc, kOk);
  EXPECT_EQ(answer.used, "K1");
  EXPECT_FALSE(answer.hasDigest);
  EXPECT_EQ(ui_.dialogs.size(), dialogsBefore);
  // The kept password is cleared once the answer is accepted.
  EXPECT_FALSE(engine_.HasKeptPassword());
  // The allowed-list refusal means signing passed the challenge check again.
  EXPECT_EQ(Probe(), kErrAllowedKeysBar);

  // A second challenge gives another text.
  EXPECT_NE(OpenChallenge(page.c_str()), challenge);
}

TEST_F(SigningOps, OnlyTheWholeChallengeTextIsAnAnswer) {
  AddRepositoryKey("K1", keys().a);
  engine_.SetSignDialogType(1);
  struct Case { const char* what; int kind; bool accepted; };
  // kind: 0 the text, 1 text + zero byte, 2 empty, 3 first byte, 4 first 63,
  // 5 text + 'X', 6 text + two zero bytes, 7 the text in lower case.
  const Case cases[] = {
      {"the text", 0, true},          {"the text and a zero byte", 1, true},
      {"empty", 2, false},            {"the first byte", 3, false},
      {"the first 63 characters", 4, false}, {"the text and more", 5, false},
      {"the text and two zero bytes", 6, false}, {"lower case", 7, false},
  };
  // Each case opens a fresh challenge, because a failed answer leaves signing blocked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = OpenChallenge();
    ASSERT_EQ(text.size(), 64u);
    std::string plain;
    switch (c.kind) {
      case 0: plain = text; break;
      // One trailing zero byte, matching the one in the signed data, is still accepted.
      case 1: plain = text + std::string(1, '\0'); break;
      case 2: plain = ""; break;
      case 3: plain = text.substr(0, 1); break;
      case 4: plain = text.substr(0, 63); break;
      case 5: plain = text + "X"; break;
      case 6: plain = text + std::string(2, '\0'); break;
      case 7:
        for (char ch : text) plain += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A text made only of digits is unchanged by lower-casing, so its first character is
        // altered to make the case differ.
        if (plain == text) plain[0] = 'x';
        break;
    }
    const DecryptOutcome o = Decrypt(Answer(plain));
    if (c.accepted) {
      EXPECT_EQ(o.rc, kOk);
      EXPECT_EQ(Probe(), kErrAllowedKeysBar);
    } else {
      EXPECT_NE(o.rc, kOk);
      if (c.kind != 2) {  // an empty decryption fails earlier, in the key layer
        EXPECT_EQ(o.rc, kErrChallenge);
      }
      // A wrong answer keeps the challenge open.
      EXPECT_EQ(Probe(), kErrChallenge);
    }
  }
}

TEST_F(SigningOps, AnswerWithoutAChallengeIsRefused) {
  AddRepositoryKey("K1", keys().a);
  // A well-formed 64-character answer, used where no challenge exists.
  const std::string anything = Answer(std::string(64, 'A'));

  // Nothing asked yet: refused, and signing stays as it was (allowed).
  EXPECT_EQ(Decrypt(anything, 0).rc, kErrChallenge);
  EXPECT_EQ(Decrypt(Answer(""), 0).rc, kErrChallenge);
  EXPECT_EQ(Probe(), kErrAllowedKeysBar);

  // An EncryptRand that failed before making a challenge: refused, and
  // signing stays not allowed.
  EXPECT_EQ(Encrypt("").rc, kErrArgument);
  EXPECT_EQ(Decrypt(anything, 0).rc, kErrChallenge);
  EXPECT_EQ(Probe(), kErrChallenge);
  EXPECT_TRUE(ui_.dialogs.empty());
}

TEST_F(SigningOps, AnswerRefusalsLeaveSigningNotAllowed) {
  AddRepositoryKey("K1", keys().a);
  engine_.SetSignDialogType(1);
  const std::string text = OpenChallenge();
  const std::string good = Answer(text);

  struct Case { const char* what; std::string allowed; std::string message; int mode; int rc; };
  const Case cases[] = {
      {"mode differs", "|K1|", good, 2, kErrArgument},
      {"allowed keys a bar", "|", good, 1, kErrAllowedKeysBar},
      {"not hex", "|K1|", "zz", 1, kErrArgument},
      {"not a record", "|K1|", "0100", 1, kErrArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string digest, used, names;
    // Preset to true to show each refusal clears it.
    bool hasDigest = true;
    // Called directly so the allowed list and mode can differ from the helper's fixed ones.
    EXPECT_EQ(engine_.DecryptRand(c.allowed.c_str(), c.message.c_str(), c.mode, &digest,
                                  &hasDigest, &used, &names),
              c.rc);
    EXPECT_FALSE(hasDigest);
    EXPECT_EQ(Probe(), kErrChallenge);
  }
  // An answer naming a key the engine does not have: 5.
  EXPECT_EQ(Decrypt(Record("K9", quenta_test::EncryptFor(keys().a.pub, text, work_.path()))).rc,
            kErrKeyKindUnusable);
  EXPECT_EQ(Probe(), kErrChallenge);

  // The right answer still works; its password is asked now that the kept
  // one is gone.
  AnswerPasswordDialog(kSignKeyPassword);
  // Each refusal above left the challenge intact, so the correct answer is still accepted.
  EXPECT_EQ(Decrypt(good).rc, kOk);
  EXPECT_EQ(Probe(), kErrAllowedKeysBar);
}

TEST_F(SigningOps, ModeTwoAsksTheLogonPasswordAndHandsTheDigestOverOnce) {
  AddRepositoryKey("K1", keys().a);
  engine_.SetSignDialogType(1);
  const char* extra = "bank-extra-text";

  // The logon password dialog cancelled: 8, still not allowed.
  ui_.scripts.push_back([](ScriptedDialog& d) { d.PressEscape(); });
  // Cancelling the logon password dialog ends EncryptRand and still blocks signing.
  EXPECT_EQ(Encrypt("nonce", 2, extra).rc, kErrCancelled);
  EXPECT_EQ(Probe(), kErrChallenge);

  std::string prompt;
  // Queued ahead of the sign-dialog script that OpenChallenge adds; it records the prompt and
  // types the logon password.
  ui_.scripts.push_back([&](ScriptedDialog& d) {
    prompt = d.Text(CPasswordDialog::kPromptId);
    d.Type(CPasswordDialog::kEditId, "logon-secret");
    d.Click(kIdcOk);
  });
  const std::string text = OpenChallenge("nonce", 2, extra);
  EXPECT_EQ(prompt, LoadText(kTextLogonPrompt));

  const DecryptOutcome first = Decrypt(Answer(text), 2);
  EXPECT_EQ(first.rc, kOk);
  EXPECT_TRUE(first.hasDigest);
  // The digest combines the extra text with the logon password typed at EncryptRand; it is 40
  // characters long.
  EXPECT_EQ(first.digest, PasswordDigest(extra, "logon-secret"));
  EXPECT_EQ(first.digest.size(), 40u);

  // Again without a new challenge: the check passes, but there is no digest.
  AnswerPasswordDialog(kSignKeyPassword);
  // The key password is asked again, and the same answer passes without a digest: it is handed
  // over only once.
  const DecryptOutcome second = Decrypt(Answer(text), 2);
  EXPECT_EQ(second.rc, kOk);
  EXPECT_FALSE(second.hasDigest);
}

TEST_F(SigningOps, PageChallengeOfFiftyOneCharactersFillsOneBlock) {
  AddRepositoryKey("K1", keys().a);
  engine_.SetSignDialogType(1);
  // 51 characters plus a dash, 64 characters and a zero byte make 117 bytes, the most PKCS#1 v1.5
  // fits in a 1024-bit block (128 minus 11).
  const std::string longest(51, 'c');
  TypePasswordAndSign();
  const LoginOutcome fits = Encrypt(longest.c_str());
  ASSERT_EQ(fits.rc, kOk);
  std::string name, block;
  ASSERT_TRUE(Parse(fits.message, name, block));
  EXPECT_EQ(quenta_test::RecoverRaw(keys().a.pub, block, work_.path()).size(), 117u);

  ui_.dialogs.clear();
  const std::string tooLong(52, 'c');
  // 52 characters need 118 bytes, so the call is refused before any dialog, and signing stays
  // blocked.
  EXPECT_EQ(Encrypt(tooLong.c_str()).rc, kErrArgument);
  EXPECT_TRUE(ui_.dialogs.empty());
  EXPECT_EQ(Probe(), kErrChallenge);
}

TEST_F(SigningOps, EncryptRandRefusalsAndCancel) {
  // With no keys, kErrNoKey comes first.
  EXPECT_EQ(Encrypt("nonce").rc, kErrNoKey);
  AddRepositoryKey("K1", keys().a);
  std::string message, used, names;
  // A bare-bar allowed list is refused.
  EXPECT_EQ(engine_.EncryptRand("|", "K1", "nonce", 1, "", &message, &used, &names),
            kErrAllowedKeysBar);
  // Cancelling the sign dialog returns no message, yet the challenge stays open and signing
  // blocked.
  ui_.scripts.push_back([](ScriptedDialog& d) { d.PressEscape(); });
  const LoginOutcome cancelled = Encrypt("nonce");
  EXPECT_EQ(cancelled.rc, kErrCancelled);
  EXPECT_TRUE(cancelled.message.empty());
  EXPECT_EQ(Probe(), kErrChallenge);
}

}  // namespace
