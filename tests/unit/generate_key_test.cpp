// The engine's GenerateKey: the reader-component test, the parameter text,
// and key generation end to end on SoftHSM2 (reached through the scripted
// PC/SC library, whose reader carries the token's slot description). What
// landed on the token is checked with pkcs11-tool and OpenSSL's command
// line, never with the code under test.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/gen_key_dlg.h"
#include "dialogs/password_dlg.h"
#include "dialogs/pin_dlg.h"
#include "operations/engine_defaults.h"
#include "operations/keys_storage_comp.h"
#include "base/result_codes.h"
#include "signing/sign_dlg.h"
#include "tests/doubles/double_control.h"
#include "tests/doubles/token_test_env.h"
#include "tests/support/scripted_ui.h"

using namespace quenta;
using namespace quenta_test;

namespace {


// Alias for the name edit control's id, which GenerateIn uses to type the key name into the
// generation dialog.
constexpr int kEdit = CGenKeyDlg::kNameEditId;

// Lowercases byte by byte. Each char is cast to unsigned char before std::tolower, because passing
// a negative char value is undefined. The key id is lowercased so it can be found in pkcs11-tool's
// object listing.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The key generation dialog as a user fills it in: name, location,
// Generate, then waiting while the progress timer runs.
DialogScript GenerateIn(std::string name, int locationButton) {
  // The name and button are captured by value because the script runs later, when the engine opens
  // the dialog, long after GenerateIn has returned.
  return [name, locationButton](ScriptedDialog& d) {
    d.Replace(kEdit, name);
    d.Click(locationButton);
    d.Click(kIdcOk);
    // The 30-second deadline stops the loop if the progress timer never stops, so a stuck
    // generation fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!d.Ended() && d.TimerRunning(CGenKeyDlg::kTimerId) &&
           std::chrono::steady_clock::now() < until) {
      // Each Tick delivers one timer event to the dialog. The short sleep between ticks gives the
      // generation time to finish, and the loop ends once the dialog has ended or its timer has
      // stopped.
      d.Tick(CGenKeyDlg::kTimerId);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
}

DialogScript EnterPin(std::string pin) {
  return [pin](ScriptedDialog& d) {
    d.Type(CPasswordDialog::kEditId, pin);
    d.Click(kIdcOk);
  };
}

// rc and kind start at -1 so that a value GenerateKey never wrote shows up as -1, not as success
// or a real kind.
struct Outputs {
  int rc = -1;
  int kind = -1;
  std::string software, publicKey, keyId, name, report;
};

Outputs Generate(CKeysStorageComp& engine, const char* options) {
  Outputs o;
  // With 1024 as the first argument, the SoftHSM2 checks below expect a 1024-bit RSA pair: a
  // 128-byte modulus, shown as 256 hex digits.
  o.rc = engine.GenerateKey(1024, options, &o.kind, &o.software, &o.publicKey, &o.keyId, &o.name,
                            &o.report);
  return o;
}

class GenerateKeyTest : public ::testing::Test {
 protected:
  // homeDir_ is declared before home_, so the temporary directory exists before XDG_CONFIG_HOME is
  // pointed at it. Per-user settings then land only in that directory.
  GenerateKeyTest() : home_("XDG_CONFIG_HOME", homeDir_.path()) {}

  // Writes the machine settings: the two reader-component switches, the scripted PC/SC library,
  // then any extra lines. The table test calls it once per case.
  void Components(bool usb, bool card, std::vector<std::string> more = {}) {
    std::vector<std::string> lines = {std::string("GemPCKey USB=") + (usb ? "1" : "0"),
                                      std::string("GemPCTwin USB=") + (card ? "1" : "0"),
                                      std::string("PCSC Library=") + QUENTA_PCSC_DOUBLE};
    lines.insert(lines.end(), more.begin(), more.end());
    settings.Write(lines);
  }

  TempDir homeDir_;
  ScopedEnv home_;
  PcscDouble pcsc{QUENTA_PCSC_DOUBLE};
  MachineSettings settings;
  ScriptedUi ui;
  // Declared after ui, so ui is already constructed when DefaultEngineServices(ui) is built from
  // it.
  CKeysStorageComp engine{DefaultEngineServices(ui)};
};

}  // namespace

TEST_F(GenerateKeyTest, ReaderComponentAndParameterTextComeBeforeTheDialog) {
  struct Case {
    bool usb, card;
    const char* options;
    int expected;
    bool dialog;
  };
  // With neither component, the result is kErrNoReaderComponent whatever the text. With at least
  // one component, the text must be one value between bars: "abc", "|1", "|1|2|" and null are
  // refused. Only "|1|" and "|7|" open the dialog, and Escape there gives kErrCancelled.
  const Case cases[] = {
      {false, false, "abc", kErrNoReaderComponent, false},
      {false, false, "|1|", kErrNoReaderComponent, false},
      {true, false, "abc", kErrArgument, false},
      {false, true, "abc", kErrArgument, false},
      {true, true, "|1", kErrArgument, false},
      {true, true, "|1|2|", kErrArgument, false},
      {true, true, nullptr, kErrArgument, false},
      {true, false, "|1|", kErrCancelled, true},
      {false, true, "|7|", kErrCancelled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options ? c.options : "(null)") + " " + std::to_string(c.usb) +
                 std::to_string(c.card));
    Components(c.usb, c.card);
    // Cleared for each case so the size check counts only the dialog this case opened.
    ui.dialogs.clear();
    if (c.dialog) ui.scripts.push_back([](ScriptedDialog& d) { d.PressEscape(); });
    const Outputs o = Generate(engine, c.options);
    EXPECT_EQ(o.rc, c.expected);
    ASSERT_EQ(ui.dialogs.size(), c.dialog ? 1u : 0u);
    if (c.dialog) {
      EXPECT_EQ(ui.dialogs[0].resourceId, CGenKeyDlg::kResourceId);
      EXPECT_FALSE(ui.dialogs[0].forced);
    }
    EXPECT_TRUE(o.name.empty());
    EXPECT_TRUE(o.publicKey.empty());
  }
}

TEST_F(GenerateKeyTest, DeviceFailureBeforeThePinIsTheResult) {
  // Both components are set, but the PC/SC double has no reader. After the user chooses the USB
  // token and Generate, the device lookup fails with kErrNoUsbToken. Exactly one dialog shows that
  // no PIN dialog was opened.
  Components(true, true);  // no reader at all
  ui.scripts.push_back(GenerateIn("Nowy", CGenKeyDlg::kUsbTokenId));
  const Outputs o = Generate(engine, "|1|");
  EXPECT_EQ(o.rc, kErrNoUsbToken);
  EXPECT_EQ(ui.dialogs.size(), 1u);
}

// Both PINs locked: 91, and the token's report becomes the names of the
// listed keys that are on it.
TEST_F(GenerateKeyTest, BothPinsLockedReportsTheListedKeysOnTheDevice) {
  P11Double p11(QUENTA_PKCS11_DOUBLE);
  const char reader[] = "Gemalto USB Key 00 00";
  pcsc.AddReader(reader, "3B6E00008031806686000000000000000000");
  p11.AddToken(0x101, reader, "SN0001", kPin, kPuk);
  // A 128-byte modulus of 0x5A bytes for the token's key "Main".
  std::string modulus(128, '\x5A');
  p11.AddKey(0x101, "Main", reinterpret_cast<const unsigned char*>(modulus.data()), modulus.size(),
             1, 1);
  // Setting both try counters to zero locks the PIN and the PUK.
  p11.SetTries(0x101, 0, 0);
  unsigned char d[SHA_DIGEST_LENGTH];
  // The reference is the SHA-1 of the modulus followed by the exponent bytes 01 00 01: 131 bytes
  // in, 20 bytes out, 40 hex digits.
  const std::string input = modulus + std::string("\x01\x00\x01", 3);
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  const std::string digest = ToHex(std::string(reinterpret_cast<char*>(d), sizeof d));
  Components(true, true, {std::string("PKCS11 Module=") + QUENTA_PKCS11_DOUBLE});
  ASSERT_EQ(engine.SetKey("Main key", "4D61696E", digest.c_str(), kKindUsbToken), 0);
  // "Other" has a reference that no key on the token matches, so it must not appear in the report;
  // only "Main key" does.
  ASSERT_EQ(engine.SetKey("Other", "4F74686572", "00112233445566778899AABBCCDDEEFF00112233",
                          kKindUsbToken), 0);

  ui.scripts.push_back(GenerateIn("Nowy", CGenKeyDlg::kUsbTokenId));
  const Outputs o = Generate(engine, "|1|");
  EXPECT_EQ(o.rc, kErrBothPinsLocked);
  EXPECT_EQ(o.report, "Main key");
  // Even on this failure, every session the engine opened has been closed.
  EXPECT_EQ(p11.OpenSessions(), 0);
}

// ---------------------------------------------------------------- SoftHSM2

struct Placement {
  const char* name;
  int button;
  bool atrIsToken;
  int kind;
};

// Runs every test twice, once per Placement. The settings name the SoftHSM2 module, and its reader
// is given kTokenAtr.
class SoftHsmGenerateTest : public GenerateKeyTest,
                            public ::testing::WithParamInterface<Placement> {
 protected:
  void SetUp() override {
    // InitToken returns the reader name the token appears under, or an empty string on failure.
    reader = hsm.InitToken("quenta", kPuk, kPin);
    ASSERT_FALSE(reader.empty());
    pcsc.AddReader(reader.c_str(), kTokenAtr);
    std::vector<std::string> more = {std::string("PKCS11 Module=") + kSoftHsmModule};
    // Only the USB placement lists the ATR among the tokens.
    if (GetParam().atrIsToken) more.push_back(std::string("Tokens[]=") + kTokenAtr);
    Components(true, true, more);
  }

  std::string ListObjects() {
    std::string out;
    // The listing logs in so that private key objects are shown too.
    EXPECT_EQ(hsm.Tool("--login --pin 1234 --list-objects", &out), 0) << out;
    return out;
  }

  // The modulus of the public key with this id, as OpenSSL reads it.
  std::string ModulusHex(const std::string& idHex) {
    const std::string der = hsm.File("pub.der");
    std::string out;
    EXPECT_EQ(hsm.Tool("--read-object --type pubkey --id " + idHex + " -o " + der, &out), 0) << out;
    out.clear();
    EXPECT_EQ(RunCommand("openssl rsa -pubin -inform DER -in " + der + " -modulus -noout", &out), 0);
    // openssl prints "Modulus=<hex>", so everything after '=' is kept. With no '=', find returns
    // npos, npos + 1 wraps to 0, and the whole output is kept.
    std::string hex = out.substr(out.find('=') + 1);
    // Drops the trailing CR/LF so the result compares directly with the 256-digit hex.
    hex.erase(hex.find_last_not_of("\r\n") + 1);
    return hex;
  }

  SoftHsm hsm;
  std::string reader;
};

TEST_P(SoftHsmGenerateTest, GeneratesANamedPairAndReportsIt) {
  const Placement& p = GetParam();
  // "Klucz ąśź" in Windows-1250; ISO 8859-2 has these letters elsewhere.
  const std::string name = "Klucz \xB9\x9C\x9F";
  ui.scripts.push_back(GenerateIn(name, p.button));
  ui.scripts.push_back(EnterPin(kPin));
  const Outputs o = Generate(engine, "|1|");
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.kind, p.kind);
  EXPECT_EQ(o.software, "NULL");
  EXPECT_EQ(o.name, ToHex("Klucz \xB1\xB6\xBC"));
  // After a successful generation, the engine has closed its session and unloaded the module.
  EXPECT_FALSE(engine.Token().HasSession());
  EXPECT_FALSE(engine.Token().ModuleLoaded());

  // The public key record: length, modulus, exponent length, exponent,
  // with the modulus the token holds under the reported key id.
  ASSERT_EQ(o.keyId.size(), 40u);
  const std::string modulus = ModulusHex(o.keyId);
  ASSERT_EQ(modulus.size(), 256u);
  // 80000000 is 128 as a little-endian 32-bit length, followed by the modulus. 03000000 is 3,
  // followed by the exponent 010001.
  EXPECT_EQ(o.publicKey, "80000000" + modulus + "03000000" + "010001");
  unsigned char d[SHA_DIGEST_LENGTH];
  // The key id follows the same rule as the reference in the locked-PIN test: SHA-1 over the raw
  // modulus bytes, then 01 00 01.
  const std::string input = Unhex(modulus) + std::string("\x01\x00\x01", 3);
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  EXPECT_EQ(o.keyId, ToHex(std::string(reinterpret_cast<char*>(d), sizeof d)));

  // Both halves carry the label and the id.
  const std::string objects = ListObjects();
  // Matches pkcs11-tool's "ID:" line, padded as it prints it.
  const std::string id = "ID:         " + Lower(o.keyId);
  const std::size_t pub = objects.find("Public Key Object; RSA 1024 bits");
  const std::size_t priv = objects.find("Private Key Object; RSA");
  ASSERT_NE(pub, std::string::npos) << objects;
  ASSERT_NE(priv, std::string::npos) << objects;
  // A section runs from a header to the next " Object;" found after the header's own line, or to
  // the end of the output. Starting the search after the newline keeps it from matching the header
  // itself.
  auto section = [&](std::size_t at) {
    const std::size_t next = objects.find(" Object;", objects.find('\n', at));
    return objects.substr(at, next == std::string::npos ? std::string::npos : next - at);
  };
  for (std::size_t at : {pub, priv}) {
    const std::string s = section(at);
    // The label must hold the name bytes exactly as they were typed.
    EXPECT_NE(s.find("label:      " + name), std::string::npos) << s;
    EXPECT_NE(s.find(id), std::string::npos) << s;
  }
}

TEST_P(SoftHsmGenerateTest, CancelledPinLeavesNothingOpenAndTheNextAttemptWorks) {
  ui.scripts.push_back(GenerateIn("Nowy", GetParam().button));
  // Cancel in the PIN dialog that follows generation.
  ui.scripts.push_back([](ScriptedDialog& d) { d.Click(kIdcCancel); });
  EXPECT_EQ(Generate(engine, "|1|").rc, kErrCancelled);
  EXPECT_FALSE(engine.Token().HasSession());
  EXPECT_FALSE(engine.Token().ModuleLoaded());

  // A second attempt with fresh scripts succeeds, so the cancelled one left no state behind that
  // blocks the next.
  ui.scripts.push_back(GenerateIn("Nowy", GetParam().button));
  ui.scripts.push_back(EnterPin(kPin));
  const Outputs o = Generate(engine, "|1|");
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.kind, GetParam().kind);
}

// The expected kind is 11 for the USB token and 2 for the smart card; each Placement's name
// becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(Locations, SoftHsmGenerateTest,
                         ::testing::Values(Placement{"UsbToken", CGenKeyDlg::kUsbTokenId, true, 11},
                                           Placement{"SmartCard", CGenKeyDlg::kSmartCardId, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrong PIN on a USB token ends the dialog; the page gets 56 and the
// token is left as it was.
class SoftHsmUsbTest : public SoftHsmGenerateTest {};

TEST_P(SoftHsmUsbTest, WrongPinEndsWith56) {
  ui.scripts.push_back(GenerateIn("Nowy", CGenKeyDlg::kUsbTokenId));
  ui.scripts.push_back(EnterPin("9999"));
  const Outputs o = Generate(engine, "|1|");
  EXPECT_EQ(o.rc, kErrPinIncorrect);
  EXPECT_TRUE(ui.messages.empty());
  // No "Key Object" in the listing means neither half of a pair was created.
  EXPECT_EQ(ListObjects().find("Key Object"), std::string::npos);
  EXPECT_FALSE(engine.Token().HasSession());
}

INSTANTIATE_TEST_SUITE_P(Usb, SoftHsmUsbTest,
                         ::testing::Values(Placement{"UsbToken", CGenKeyDlg::kUsbTokenId, true, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a blank token

// A token never initialised (SoftHSM2's free slot, which refuses sessions):
// key generation offers the initialisation first (message 670 and the PIN
// and PUK dialog), then asks for the new PIN and generates; the page then
// signs with the new key.
TEST_F(GenerateKeyTest, BlankTokenIsInitialisedThenItsNewKeySigns) {
  SoftHsm hsm;
  std::string reader = hsm.SlotWhere(false);
  ASSERT_FALSE(reader.empty());
  pcsc.AddReader(reader.c_str(), kTokenAtr);
  Components(true, true, {std::string("PKCS11 Module=") + kSoftHsmModule,
                          std::string("Tokens[]=") + kTokenAtr});

  // Message boxes take these answers in order.
  ui.answers = {kIdOk, kIdNo};  // message 670, then "print the PUK?"
  ui.scripts.push_back(GenerateIn("Firmowy", CGenKeyDlg::kUsbTokenId));
  // The PIN and PUK dialog gets the PUK twice and the PIN twice, then Enter.
  ui.scripts.push_back([](ScriptedDialog& d) {
    EXPECT_EQ(d.ResourceId(), CPinPukDlg::kResourceId);
    for (int id : {CPinPukDlg::kPukEditId, CPinPukDlg::kPukRepeatEditId}) d.Type(id, kPuk);
    for (int id : {CPinPukDlg::kPinEditId, CPinPukDlg::kPinRepeatEditId}) d.Type(id, kPin);
    d.PressEnter();
  });
  ui.scripts.push_back(EnterPin(kPin));
  const Outputs o = Generate(engine, "|1|");
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(ui.MessageIds(), (std::vector<int>{kTextInitRequired, 465}));
  // The dialogs are generation, then PIN and PUK, then the password dialog for the new PIN.
  ASSERT_EQ(ui.dialogs.size(), 3u);
  EXPECT_EQ(ui.dialogs[1].resourceId, CPinPukDlg::kResourceId);
  EXPECT_EQ(ui.dialogs[2].resourceId, CPasswordDialog::kResourceId);
  EXPECT_EQ(o.kind, kKindUsbToken);
  ASSERT_EQ(o.keyId.size(), 40u);
  EXPECT_FALSE(engine.Token().HasSession());
  EXPECT_FALSE(engine.Token().ModuleLoaded());

  // Initialised, the token has a slot of its own: the reader follows it.
  reader = hsm.SlotWhere(true);
  ASSERT_FALSE(reader.empty());
  // Reset drops the old free-slot reader so only the initialised token's reader remains.
  pcsc.Reset();
  pcsc.AddReader(reader.c_str(), kTokenAtr);
  const std::string der = hsm.File("new.der"), pem = hsm.File("new.pem");
  std::string out;
  ASSERT_EQ(hsm.Tool("--slot-description '" + reader + "' --read-object --type pubkey --id " +
                         o.keyId + " -o " + der,
                     &out),
            0)
      << out;
  // openssl dgst below needs the public key in PEM, so the DER read from the token is converted.
  ASSERT_EQ(RunCommand("openssl pkey -pubin -inform DER -in " + der + " -out " + pem + " 2>&1"), 0);

  // The page lists the key and signs an order with it in the sign dialog.
  ASSERT_EQ(engine.SetKey("Firmowy", ToHex("Firmowy").c_str(), o.keyId.c_str(), kKindUsbToken), 0);
  engine.SetSignDialogType(1);
  ui.messages.clear();
  ui.scripts.push_back([](ScriptedDialog& d) {
    d.Type(CSignDlg::kIdPassword, kPin);
    d.Click(kIdcOk);
  });
  const std::string order = "1:Kwota:100,00|2:Waluta:PLN|";
  std::string signature, used, names;
  // Sign takes the allowed keys in bars, the chosen key, and the order as hex, and returns the
  // signature as hex.
  ASSERT_EQ(engine.Sign("|Firmowy|", "Firmowy", ToHex(order).c_str(), 1, &signature, &used, &names),
            0);
  EXPECT_EQ(used, "Firmowy");
  EXPECT_TRUE(ui.messages.empty());
  WriteFile(hsm.File("order"), order);
  WriteFile(hsm.File("order.sig"), Unhex(signature));
  // Exit status 0 means the SHA-256 signature over the order verifies with the token's public key.
  EXPECT_EQ(RunCommand("openssl dgst -sha256 -verify " + pem + " -signature " +
                       hsm.File("order.sig") + " " + hsm.File("order") + " 2>&1"),
            0);
}
