// CTokenAccess on a real token: SoftHSM2 as a family 1 module, reached
// through the scripted PC/SC library whose reader carries the name of the
// token's slot description. Results are checked with OpenSSL's command line
// and pkcs11-tool, never with the code under test.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/keys_storage.h"
#include "base/result_codes.h"
#include "engine/token_access.h"
#include "tests/doubles/double_control.h"
#include "tests/doubles/token_test_env.h"
#include "tests/support/scripted_ui.h"
#include "operations/engine_defaults.h"
#include "tests/support/token_dialogs_double.h"

using namespace quenta;
using namespace quenta_test;

namespace {


// Runs CTokenAccess against a SoftHSM token that is freshly initialised for every test. SetUp
// registers the token's slot name as the PC/SC double's only reader and writes machine settings
// naming the double, the SoftHSM module and the token's ATR. It then opens the device, so every
// test body starts with a session already open. The fixture helpers make RSA pairs with
// pkcs11-tool, export their public keys to PEM and rebuild the token digest from the exported
// modulus, so expected values never come from CTokenAccess itself. PinFromDialog stands in for the
// PIN dialog in the key store test: it expects prompt kind 11, copies at most size - 1 bytes of
// kPin into the buffer and answers 1.
int PinFromDialog(int kind, const char*, char* buffer, std::size_t size) {
  EXPECT_EQ(kind, 11);
  std::strncpy(buffer, kPin, size - 1);
  return 1;
}

// Copies a secure buffer byte for byte into a std::string, so results can be written to files for
// OpenSSL and compared with plain strings.
std::string Bytes(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

class SoftHsmTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reader = hsm.InitToken("quenta", kPuk, kPin);
    // An empty name means the token could not be initialised, and the assert stops the test before
    // anything is registered or opened.
    ASSERT_FALSE(reader.empty());
    pcsc.AddReader(reader.c_str(), kTokenAtr);
    // The settings are written before OpenDevice below; the Tokens[] entry lists the same ATR the
    // double's reader reports.
    settings.Write({std::string("PCSC Library=") + QUENTA_PCSC_DOUBLE,
                    std::string("PKCS11 Module=") + kSoftHsmModule,
                    std::string("Tokens[]=") + kTokenAtr});
    unsigned long slot = 0;
    // OpenDevice reports the chosen slot through slot. SetUp checks only that the call succeeds
    // and leaves a session open, which every test relies on.
    ASSERT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), 0);
    ASSERT_TRUE(token.HasSession());
    EXPECT_EQ(token.DeviceKind(), 1);
  }

  // A key pair made by pkcs11-tool; returns the PEM file of its public key.
  std::string MakeKey(const std::string& label, const std::string& id) {
    // The literal PIN 1234 here and in the other pkcs11-tool calls has to match kPin, the user PIN
    // set in SetUp. The label is quoted so that names with spaces stay one argument, and the
    // tool's output goes into the failure message.
    std::string out;
    EXPECT_EQ(hsm.Tool("--login --pin 1234 --keypairgen --key-type rsa:1024 --id " + id +
                           " --label '" + label + "'",
                       &out),
              0)
        << out;
    return PublicKey(label);
  }

  std::string PublicKey(const std::string& label) {
    // Spaces in the label become underscores so the label can name files unquoted; for example,
    // "signing key" gives signing_key.der and signing_key.pem in the SoftHSM work directory.
    std::string name = label;
    for (char& c : name) if (c == ' ') c = '_';
    const std::string der = hsm.File(name + ".der"), pem = hsm.File(name + ".pem");
    // pkcs11-tool exports the public key object as DER, and openssl pkey converts that DER into
    // the PEM file the tests verify against.
    hsm.Tool("--read-object --type pubkey --label '" + label + "' -o " + der);
    EXPECT_EQ(RunCommand("openssl pkey -pubin -inform DER -in " + der + " -out " + pem + " 2>&1"), 0);
    return pem;
  }

  // The token digest computed here: SHA-1 of the modulus and 01 00 01.
  std::string DigestOfPem(const std::string& pem) {
    std::string out;
    // openssl prints one line such as Modulus=C3A1...; the text after '=' is the modulus in hex,
    // and the line break is trimmed before decoding.
    RunCommand("openssl rsa -pubin -in " + pem + " -modulus -noout", &out);
    std::string hex = out.substr(out.find('=') + 1);
    hex.erase(hex.find_last_not_of("\r\n") + 1);
    // The decoded modulus bytes are followed by the fixed exponent bytes, and the 20-byte SHA-1 of
    // the whole is returned as hex, the form the token calls take as the expected digest.
    std::string input = Unhex(hex) + std::string("\x01\x00\x01", 3);
    unsigned char d[20];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
    return ToHex(std::string(reinterpret_cast<char*>(d), 20));
  }

  int CountObjects() {
    std::string out;
    hsm.Tool("--login --pin 1234 --list-objects", &out);
    int n = 0;
    // Counts each " Object" in the logged-in listing, one per object line such as "Public Key
    // Object; RSA 1024 bits"; the search restarts one past each hit so no occurrence is counted
    // twice.
    for (std::size_t p = out.find(" Object"); p != std::string::npos; p = out.find(" Object", p + 1)) ++n;
    return n;
  }

  SoftHsm hsm;
  PcscDouble pcsc{QUENTA_PCSC_DOUBLE};
  MachineSettings settings;
  std::string reader;
  TokenDialogsDouble dialogs;  // no key removal dialog until a test sets one
  // Declared last, so it is built after dialogs, whose address it keeps, and destroyed before
  // dialogs, pcsc and hsm.
  CTokenAccess token{&dialogs};
};

}  // namespace

TEST_F(SoftHsmTokenTest, Logins) {
  // Both wrong PINs, kinds of check, give distinct codes. A three-character PIN gives the length
  // error, whereas a seventeen-character one comes back as merely incorrect.
  EXPECT_EQ(token.LoginUser("9999"), kErrPinIncorrect);
  EXPECT_EQ(token.LoginUser("123"), kErrPinLength);
  EXPECT_EQ(token.LoginUser(std::string(17, '1').c_str()), kErrPinIncorrect);
  EXPECT_EQ(token.LoginUser(kPin), 0);
  EXPECT_EQ(token.LoginSecurityOfficer("87654321"), kErrSoPinIncorrect);
  EXPECT_EQ(token.LoginSecurityOfficer(kPuk), 0);
  // The flags are read after both logins. The token initialised in SetUp reports itself
  // initialised, with a user PIN set and neither PIN locked.
  ASSERT_EQ(token.ReadTokenFlags(), 0);
  EXPECT_TRUE(token.TokenInitialised());
  EXPECT_TRUE(token.UserPinInitialised());
  EXPECT_FALSE(token.UserPinLocked());
  EXPECT_FALSE(token.SoPinLocked());
  std::string serial;
  ASSERT_EQ(token.GetTokenSerial(serial), 0);
  // The serial read from this token is 16 characters long.
  EXPECT_EQ(serial.size(), 16u);
}

TEST_F(SoftHsmTokenTest, SignaturesVerifyWithTheTokensPublicKey) {
  const std::string pem = MakeKey("signing key", "01");
  const std::string digest = DigestOfPem(pem);
  const std::string data = "Przelew 100,00 PLN";
  WriteFile(hsm.File("data"), data);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());

  // Operations 3 and 4 sign the same data and are verified by OpenSSL as SHA-1 and SHA-256
  // signatures. A 1024-bit key gives 128-byte signatures.
  struct { int op; const char* md; } cases[] = {{3, "-sha1"}, {4, "-sha256"}};
  for (const auto& c : cases) {
    SecureBytes sig;
    // No login has happened in this test, so the PIN is passed to the operation. The digest must
    // be the token digest of the key found by the label.
    ASSERT_EQ(token.TokenOperation("signing key", digest.c_str(), kPin, bytes, data.size(), c.op, sig), 0);
    EXPECT_EQ(sig.size(), 128u);
    WriteFile(hsm.File("sig"), Bytes(sig));
    std::string out;
    EXPECT_EQ(RunCommand(std::string("openssl dgst ") + c.md + " -verify " + pem + " -signature " +
                             hsm.File("sig") + " " + hsm.File("data") + " 2>&1",
                         &out),
              0)
        << c.op << ": " << out;
  }

  // Operation 0: the raw private-key operation, recovered with the public key.
  SecureBytes raw;
  ASSERT_EQ(token.TokenOperation("signing key", digest.c_str(), kPin, bytes, data.size(), 0, raw), 0);
  WriteFile(hsm.File("raw"), Bytes(raw));
  std::string recovered;
  // pkeyutl -verifyrecover applies the public key and strips PKCS#1 padding. Getting back exactly
  // the input shows operation 0 signs the raw bytes, with no digest info added.
  EXPECT_EQ(RunCommand("openssl pkeyutl -verifyrecover -pubin -inkey " + pem + " -in " + hsm.File("raw"),
                       &recovered),
            0);
  EXPECT_EQ(recovered, data);

  // A wrong expected digest stops the operation.
  SecureBytes none;
  EXPECT_EQ(token.TokenOperation("signing key", std::string(40, '0').c_str(), kPin, bytes, data.size(), 3,
                                 none),
            kErrTokenDigestMismatch);
  // An unknown label gives the no-key code even though the digest is a valid one for another key.
  EXPECT_EQ(token.TokenOperation("no such key", digest.c_str(), kPin, bytes, data.size(), 3, none),
            kErrNoKeyOnCard);
}

TEST_F(SoftHsmTokenTest, DecryptsWhatThePublicKeyEncrypted) {
  const std::string pem = MakeKey("decryption key", "02");
  const std::string secret = "0123456789abcdef0123456789abcdef";
  WriteFile(hsm.File("plain"), secret);
  // openssl pkeyutl encrypts with its default PKCS#1 v1.5 padding. Operation 1 on the token must
  // return exactly the 32 plaintext bytes.
  ASSERT_EQ(RunCommand("openssl pkeyutl -encrypt -pubin -inkey " + pem + " -in " + hsm.File("plain") +
                       " -out " + hsm.File("enc")),
            0);
  const std::string enc = ReadFile(hsm.File("enc"));
  SecureBytes plain;
  ASSERT_EQ(token.TokenOperation("decryption key", DigestOfPem(pem).c_str(), kPin,
                                 reinterpret_cast<const unsigned char*>(enc.data()), enc.size(), 1, plain),
            0);
  EXPECT_EQ(Bytes(plain), secret);
}

TEST_F(SoftHsmTokenTest, GeneratedKeyPairReadsBack) {
  ASSERT_EQ(token.LoginUser(kPin), 0);
  std::string record, digest;
  // The user is logged in first. GenerateTokenKeyPair fills a record string and the new key's
  // digest.
  ASSERT_EQ(token.GenerateTokenKeyPair("generated", 1024, record, digest), 0);

  std::string listing;
  hsm.Tool("--login --pin 1234 --list-objects", &listing);
  EXPECT_NE(listing.find("Public Key Object; RSA 1024 bits"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Private Key Object; RSA"), std::string::npos) << listing;
  EXPECT_NE(listing.find("label:      generated"), std::string::npos) << listing;
  std::string lowerDigest = digest;
  // The digest is lowercased because pkcs11-tool prints object IDs in lowercase hex. Finding it
  // there shows the digest also serves as the ID of the new objects.
  for (char& c : lowerDigest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(listing.find("ID:         " + lowerDigest), std::string::npos) << listing;

  // The record carries the token's modulus; the digest is the token digest.
  const std::string pem = PublicKey("generated");
  EXPECT_EQ(digest, DigestOfPem(pem));
  std::string modulus;
  RunCommand("openssl rsa -pubin -in " + pem + " -modulus -noout", &modulus);
  // A 1024-bit modulus is 128 bytes, which is 256 hex digits, so taking exactly 256 characters
  // after '=' drops the line break.
  modulus = modulus.substr(modulus.find('=') + 1, 256);
  EXPECT_EQ(record, "80000000" + modulus + "03000000010001");

  // The new key signs under its label.
  const unsigned char data[] = "abc";
  SecureBytes sig;
  // Signing under the new label with the returned digest succeeds, so TokenOperation finds the
  // generated key by that label and digest.
  EXPECT_EQ(token.TokenOperation("generated", digest.c_str(), kPin, data, 3, 3, sig), 0);

  // The same label again: 33, and nothing new on the token.
  const int objects = CountObjects();
  EXPECT_EQ(token.GenerateTokenKeyPair("generated", 1024, record, digest), kErrKeyNameInUse);
  // Counting objects before and after shows the refused call left no new object on the token.
  EXPECT_EQ(CountObjects(), objects);
}

TEST_F(SoftHsmTokenTest, ListsDigestsAndRemovesAPair) {
  std::string text;
  ASSERT_EQ(token.ListKeyDigests(text), 0);
  // With no keys the text is only the prefix and its separator.
  EXPECT_EQ(text, "ProtectorCard|");
  const std::string d1 = DigestOfPem(MakeKey("first", "01"));
  const std::string d2 = DigestOfPem(MakeKey("second", "02"));
  ASSERT_EQ(token.ListKeyDigests(text), 0);
  // Two keys are quoted and joined by '-' in the order the token returns them, which is why both
  // orders are accepted.
  EXPECT_TRUE(text == "ProtectorCard|\"" + d1 + "\"-\"" + d2 + "\"" ||
              text == "ProtectorCard|\"" + d2 + "\"-\"" + d1 + "\"")
      << text;

  ASSERT_EQ(token.LoginUser(kPin), 0);  // private keys are seen only after a login
  // The removal dialog double marks only the row labelled "first" and confirms with 1. It is
  // cleared right after the call, so no later call in this test meets it.
  dialogs.SetKeyRemoval([](std::vector<KeyRemovalRow>& rows) {
    for (auto& r : rows) r.selected = r.label == "first";
    return 1;
  });
  ASSERT_EQ(token.RemoveTokenKeys(text), 0);
  dialogs.SetKeyRemoval(nullptr);
  // After removal, text holds '|' followed by the digest of the removed key.
  EXPECT_EQ(text, "|" + d1);
  std::string listing;
  hsm.Tool("--login --pin 1234 --list-objects", &listing);
  EXPECT_EQ(listing.find("first"), std::string::npos) << listing;
  EXPECT_NE(listing.find("second"), std::string::npos) << listing;
  // Only the public and private halves of "second" remain.
  EXPECT_EQ(CountObjects(), 2);
}

TEST_F(SoftHsmTokenTest, ChangePin) {
  // A wrong old PIN is refused; the change that follows still succeeds with kPin, so the failed
  // attempt left it valid.
  EXPECT_EQ(token.ChangePin("9999", "5678", 1), kErrPinIncorrect);
  ASSERT_EQ(token.ChangePin(kPin, "5678", 1), 0);
  EXPECT_EQ(token.LoginUser(kPin), kErrPinIncorrect);
  EXPECT_EQ(token.LoginUser("5678"), 0);
  // pkcs11-tool logging in with the new PIN confirms the change reached the token itself.
  EXPECT_EQ(hsm.Tool("--login --pin 5678 --list-objects"), 0);
}

TEST_F(SoftHsmTokenTest, InitialiseTokenAgain) {
  // A key is made first so that reinitialisation can be seen to remove it.
  MakeKey("old key", "01");
  ASSERT_EQ(token.InitToken(kPuk), 0);
  ASSERT_EQ(token.ReadTokenFlags(), 0);
  // Right after InitToken both flags read false. They read true again only once the security
  // officer has logged in and set a new user PIN.
  EXPECT_FALSE(token.UserPinInitialised());
  EXPECT_FALSE(token.TokenInitialised());
  ASSERT_EQ(token.LoginSecurityOfficer(kPuk), 0);
  ASSERT_EQ(token.InitUserPin("4321"), 0);
  ASSERT_EQ(token.ReadTokenFlags(), 0);
  EXPECT_TRUE(token.TokenInitialised());
  EXPECT_TRUE(token.UserPinInitialised());
  EXPECT_EQ(token.LoginUser("4321"), 0);
  std::string text;
  ASSERT_EQ(token.ListKeyDigests(text), 0);
  EXPECT_EQ(text, "ProtectorCard|");  // the old key is gone
  // A wrong SO PIN to InitToken gives the user-PIN code, not the SO code that LoginSecurityOfficer
  // returns.
  EXPECT_EQ(token.InitToken("87654321"), kErrPinIncorrect);
}

TEST_F(SoftHsmTokenTest, ReleaseAndOpenAgain) {
  EXPECT_EQ(token.CloseSession(), 0);
  token.ReleaseModule();
  EXPECT_FALSE(token.ModuleLoaded());
  unsigned long slot = 0;
  // After the close and release nothing is loaded, yet kDeviceAny still finds the token, and the
  // user can log in on the new session.
  ASSERT_EQ(token.OpenDevice(kDeviceAny, &slot), 0);
  EXPECT_EQ(token.LoginUser(kPin), 0);
}

// A USB token key through the key store: selected by name, used with the
// PIN from the dialog, released. The signature verifies with the token's
// public key and nothing of the device stays open.
TEST_F(SoftHsmTokenTest, KeyStoreSignsWithATokenKey) {
  // The fixture's own session and module are released first, so the key store's separate
  // CTokenAccess opens the device on its own.
  token.CloseSession();
  token.ReleaseModule();
  const std::string pem = MakeKey("Main", "01");
  TempDir home;
  ScopedEnv homeEnv("XDG_CONFIG_HOME", home.path());
  ScriptedUi ui;
  CKeysStorage store(DefaultEngineServices(ui));
  // The key is registered under the label's hex as its text, the token digest as its check value
  // and the USB token kind.
  ASSERT_EQ(store.SetKey("Main key", ToHex("Main").c_str(), DigestOfPem(pem).c_str(), kKindUsbToken), 0);

  for (int round = 0; round < 2; ++round) {  // the device can be opened again after release
    int code = -1, deviceOpen = -1;
    std::string text;
    ASSERT_EQ(store.SelectKey("Main key", 0, &code, &text, nullptr), 0);
    const std::string data = "Zlecenie " + std::to_string(round);
    SecureBytes sig;
    // No PIN is passed in; PinFromDialog supplies it. deviceOpen receives the device state, which
    // the test does not check.
    ASSERT_EQ(store.UseKey(kOpSignSha1, 1, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sig, 0, &code, &text, PinFromDialog, nullptr,
                           &deviceOpen),
              0);
    WriteFile(hsm.File("data"), data);
    WriteFile(hsm.File("sig"), Bytes(sig));
    EXPECT_EQ(RunCommand("openssl dgst -sha1 -verify " + pem + " -signature " + hsm.File("sig") + " " +
                         hsm.File("data") + " >/dev/null 2>&1"),
              0);
    // After ReleaseKey the store's token has no session, no loaded module and no initialised
    // module, and the second round opens the device again from that state.
    EXPECT_EQ(store.ReleaseKey(), 0);
    EXPECT_FALSE(store.Token().HasSession());
    EXPECT_FALSE(store.Token().ModuleLoaded());
    EXPECT_FALSE(store.Token().ModuleInitialised());
  }
  // Neither round showed a message.
  EXPECT_TRUE(ui.messages.empty());
}
