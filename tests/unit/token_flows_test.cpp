// The key store's token flows (state check, unblocking with the PUK) and a
// token key's way through SelectKey, UseKey and ReleaseKey, on the
// scripted PKCS#11 module, which can lock PINs.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/base_rsa.h"
#include "engine/keys_storage.h"
#include "base/result_codes.h"
#include "base/secure.h"
#include "tests/doubles/double_control.h"
#include "tests/doubles/token_test_env.h"
#include "tests/support/scripted_ui.h"
#include "operations/engine_defaults.h"

using namespace quenta;
using namespace quenta_test;

namespace {

// Slot number of the one scripted token; every per-slot setting below (tries, state, user PIN,
// keys) is keyed by it.
constexpr unsigned long kSlot = 0x101;

// The PIN/PUK dialog, scripted.
struct PinPukScript {
  // Counts how often the dialog was shown, so a test can tell whether a flow asked the user at
  // all.
  int calls = 0;
  int mode = -1;
  // The value the dialog returns; 1 goes on with the typed codes, while the tests use 2 to cancel.
  int answer = 1;
  std::string puk = kPuk;
  std::string newPin = "5678";
  // Addresses of the buffers the dialog filled, kept so a test can check that these exact buffers
  // were wiped.
  const void* pukBuffer = nullptr;
  const void* pinBuffer = nullptr;
};
// Global because the dialog is passed as a plain function pointer with no captures; SetUp resets
// it before each test.
PinPukScript g_dialog;

// Records the mode and buffer addresses before writing, then copies the scripted PUK and new PIN
// into the caller's buffers.
int ScriptedPinPuk(int mode, char* puk, char* newPin) {
  ++g_dialog.calls;
  g_dialog.mode = mode;
  g_dialog.pukBuffer = puk;
  g_dialog.pinBuffer = newPin;
  std::strcpy(puk, g_dialog.puk.c_str());
  std::strcpy(newPin, g_dialog.newPin.c_str());
  return g_dialog.answer;
}

// Ignores the prompt and mode and always answers 1 with the fixture PIN, copying at most size - 1
// characters.
int PinFromDialog(int, const char*, char* buffer, std::size_t size) {
  std::strncpy(buffer, kPin, size - 1);
  return 1;
}

std::set<const void*> g_wiped;
// Only wipes of exactly kPinBufferSize bytes are recorded, so other secure wipes during unblocking
// do not count as a PIN buffer.
void RecordWiped(const void* p, std::size_t n) {
  if (n == kPinBufferSize) g_wiped.insert(p);
}

// A fixed 128-byte modulus, the size of a 1024-bit key, with byte i = 0xA0 + 3i kept to 8 bits:
// i=0 gives 0xA0, i=31 gives 0xFD, and i=32 wraps to 0x00.
std::vector<unsigned char> Modulus() {
  std::vector<unsigned char> m(128);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(0xA0 + i * 3);
  return m;
}

class TokenFlowTest : public ::testing::Test {
 protected:
  // homeDir_ is declared before home_, so it already exists when its path is handed to ScopedEnv;
  // the written settings land in this temporary config home.
  TokenFlowTest() : home_("XDG_CONFIG_HOME", homeDir_.path()) {}

  void SetUp() override {
    // Clears the global dialog record, which would otherwise carry counts and answers over from
    // the previous test.
    g_dialog = PinPukScript();
    settings.Write({std::string("PCSC Library=") + QUENTA_PCSC_DOUBLE,
                    std::string("PKCS11 Module=") + QUENTA_PKCS11_DOUBLE});
    AddDevice(kTokenReader);
  }

  void AddDevice(const char* reader) {
    pcsc.AddReader(reader, kPlainAtr);
    // Links the token to the reader name; the device kind (USB token or card) appears to follow
    // from that name, as the mode checks at the unblock tests show.
    p11.AddToken(kSlot, reader, "SN", kPin, kPuk);
    auto m = Modulus();
    p11.AddKey(kSlot, "Main", m.data(), m.size(), 1, 1);
    // The digest the key store uses as a key's reference; it also appears in the both-locked
    // report text.
    digest = CBaseRSA::TokenDigest(m.data(), m.size());
  }

  void Open(int mode = kDeviceAny) {
    unsigned long slot = 0;
    // ASSERT inside a void helper ends only this helper, not the calling test.
    ASSERT_EQ(store.Token().OpenDevice(mode, &slot), 0);
  }

  // Checks both sides: the engine holds no session or module, and the scripted module has no open
  // session and no pending initialisation.
  void ExpectClosed() {
    EXPECT_FALSE(store.Token().HasSession());
    EXPECT_FALSE(store.Token().ModuleLoaded());
    EXPECT_EQ(p11.OpenSessions(), 0);
    EXPECT_EQ(p11.Initialised(), 0);
  }

  TempDir homeDir_;
  ScopedEnv home_;
  PcscDouble pcsc{QUENTA_PCSC_DOUBLE};
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  MachineSettings settings;
  ScriptedUi ui;
  CKeysStorage store{DefaultEngineServices(ui)};
  std::string digest;
  // The out-parameters start at sentinel values, so a test can see whether the flow wrote them.
  int code = -1;
  std::string text;
  int deviceOpen = -1;
};

}  // namespace

// ---------------------------------------------------------------- state check

struct StateCase {
  const char* name;
  int userTries, soTries, userPinSet, mayUnblock;
  int expected;
  bool closed;
  int dialogs;
};

class StateCheckTest : public TokenFlowTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateCheckTest, DecidesOnTheFlags) {
  const StateCase& c = GetParam();
  p11.SetTries(kSlot, c.userTries, c.soTries);
  p11.SetState(kSlot, 1, c.userPinSet);
  Open();
  // mayUnblock chooses whether a locked user PIN may be cleared with the PUK dialog, or is only
  // reported.
  EXPECT_EQ(store.TokenStateCheck(c.mayUnblock, &code, &text, ScriptedPinPuk, &deviceOpen), c.expected);
  EXPECT_EQ(deviceOpen, c.closed ? 0 : 1);
  EXPECT_EQ(store.Token().HasSession(), !c.closed);
  if (c.closed) ExpectClosed();
  EXPECT_EQ(g_dialog.calls, c.dialogs);
  // Only when both PINs are locked does the flow fill text with the card-kind report and the
  // quoted key digest, with code 0.
  if (c.expected == kErrBothPinsLocked) {
    EXPECT_EQ(text, "ProtectorCard|\"" + digest + "\"");
    EXPECT_EQ(code, 0);
  }
}

// Example: "UserLockedUnblocks" has user tries 0, PUK tries 3 and mayUnblock 1, so one dialog runs
// and the check ends with 0 and the session open; with mayUnblock 0 it ends with 64 and the device
// closed.
INSTANTIATE_TEST_SUITE_P(
    Flags, StateCheckTest,
    ::testing::Values(StateCase{"NothingLocked", 3, 3, 1, 0, 0, false, 0},
                      StateCase{"PukLockedOnly", 3, 0, 1, 0, 0, false, 0},
                      StateCase{"BothLocked", 0, 0, 1, 1, 91, true, 0},
                      StateCase{"UserLockedNoUnblock", 0, 3, 1, 0, 64, true, 0},
                      StateCase{"UserLockedUnblocks", 0, 3, 1, 1, 0, false, 1},
                      StateCase{"UserPinNotSet", 3, 3, 0, 1, 120, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenFlowTest, StateCheckUnblockGivesANewPin) {
  p11.SetTries(kSlot, 0, 3);
  Open();
  ASSERT_EQ(store.TokenStateCheck(1, &code, &text, ScriptedPinPuk, &deviceOpen), 0);
  // Mode 5 is the USB-token form of the dialog; a card reader gets mode 2 in the test further
  // down.
  EXPECT_EQ(g_dialog.mode, 5);  // a USB token
  EXPECT_EQ(p11.UserPin(kSlot), "5678");
  EXPECT_EQ(store.Token().LoginUser("5678"), 0);
}

TEST_F(TokenFlowTest, StateCheckCancelledUnblockIsStillLocked) {
  p11.SetTries(kSlot, 0, 3);
  g_dialog.answer = 2;
  Open();
  // A cancelled unblock does not return kErrCancelled here: the PIN is still locked, and the
  // device stays open for the caller.
  EXPECT_EQ(store.TokenStateCheck(1, &code, &text, ScriptedPinPuk, &deviceOpen), kErrPinLocked);
  EXPECT_EQ(deviceOpen, 1);
}

TEST_F(TokenFlowTest, StateCheckFlagReadFailureKeepsTheSession) {
  Open();
  // A failing flag read maps to kErrTokenAbsent, yet the check leaves the session for its caller
  // to close.
  p11.Force("C_GetTokenInfo", CKR_DEVICE_REMOVED);
  EXPECT_EQ(store.TokenStateCheck(1, &code, &text, ScriptedPinPuk, &deviceOpen), kErrTokenAbsent);
  EXPECT_TRUE(store.Token().HasSession());
  EXPECT_EQ(deviceOpen, 1);
}

// ---------------------------------------------------------------- unblock

TEST_F(TokenFlowTest, UnblockOpensAndClosesTheDevice) {
  p11.SetTries(kSlot, 0, 3);
  // Unlike the state check, UnblockWithPuk opens the device itself and releases session and module
  // before returning.
  ASSERT_EQ(store.UnblockWithPuk(1, &code, &text, ScriptedPinPuk), 0);
  EXPECT_EQ(p11.UserPin(kSlot), "5678");
  ExpectClosed();
}

TEST_F(TokenFlowTest, UnblockWipesBothBuffers) {
  g_wiped.clear();
  SetWipeObserver(RecordWiped);
  EXPECT_EQ(store.UnblockWithPuk(1, &code, &text, ScriptedPinPuk), 0);
  // The observer is removed before the checks, so later code is not recorded into g_wiped.
  SetWipeObserver(nullptr);
  EXPECT_TRUE(g_wiped.count(g_dialog.pukBuffer));
  EXPECT_TRUE(g_wiped.count(g_dialog.pinBuffer));
}

TEST_F(TokenFlowTest, UnblockAsksInTheSmartCardModeForCards) {
  // Both doubles are reset before the device is added again under a card reader's name.
  pcsc.Reset();
  p11.Reset();
  AddDevice("Gemalto PC Twin Reader 00 00");
  ASSERT_EQ(store.UnblockWithPuk(1, &code, &text, ScriptedPinPuk), 0);
  EXPECT_EQ(g_dialog.mode, 2);
}

struct UnblockCase {
  const char* name;
  int userTries, soTries, userPinSet;
  const char* puk;
  const char* newPin;
  int answer;
  int expected;
  int dialogs;
};

class UnblockTest : public TokenFlowTest, public ::testing::WithParamInterface<UnblockCase> {};

TEST_P(UnblockTest, Outcomes) {
  const UnblockCase& c = GetParam();
  p11.SetTries(kSlot, c.userTries, c.soTries);
  p11.SetState(kSlot, 1, c.userPinSet);
  g_dialog.puk = c.puk;
  g_dialog.newPin = c.newPin;
  g_dialog.answer = c.answer;
  EXPECT_EQ(store.UnblockWithPuk(1, &code, &text, ScriptedPinPuk), c.expected);
  EXPECT_EQ(g_dialog.calls, c.dialogs);
  if (c.expected == kErrBothPinsLocked) {
    EXPECT_EQ(text, "ProtectorCard|\"" + digest + "\"");
  }
  ExpectClosed();
}

// Example: "PukUsedUpUserLocked" has one PUK try left and a wrong PUK, so that try locks the PUK
// on top of the locked user PIN, giving kErrBothPinsLocked after one dialog.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnblockTest,
    ::testing::Values(
        UnblockCase{"WrongPuk", 0, 3, 1, "87654321", "5678", 1, kErrSoPinIncorrect, 1},
        // The last try of the PUK fails: with the user PIN locked too, both are gone.
        UnblockCase{"PukUsedUpUserLocked", 0, 1, 1, "87654321", "5678", 1, kErrBothPinsLocked, 1},
        UnblockCase{"PukUsedUpUserFree", 3, 1, 1, "87654321", "5678", 1, kErrSoPinLocked, 1},
        UnblockCase{"BothLockedAlready", 0, 0, 1, kPuk, "5678", 1, kErrBothPinsLocked, 0},
        UnblockCase{"NotInitialised", 3, 3, 0, kPuk, "5678", 1, kErrTokenNotInitialised, 0},
        UnblockCase{"Cancelled", 0, 3, 1, kPuk, "5678", 2, kErrCancelled, 1},
        UnblockCase{"NewPinTooShort", 0, 3, 1, kPuk, "567", 1, kErrPinLength, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenFlowTest, UnblockWithoutADialogIsCancelled) {
  // With no dialog at all, the flow reports a cancel rather than failing on the null function.
  EXPECT_EQ(store.UnblockWithPuk(1, &code, &text, nullptr), kErrCancelled);
  ExpectClosed();
}

TEST_F(TokenFlowTest, UnblockWithoutADeviceFails) {
  pcsc.Reset();
  // With no reader, the flow fails before any dialog is shown.
  EXPECT_EQ(store.UnblockWithPuk(1, &code, &text, ScriptedPinPuk), kErrNoReader);
  EXPECT_EQ(g_dialog.calls, 0);
  ExpectClosed();
}

// ---------------------------------------------------------------- key store

TEST_F(TokenFlowTest, TokenKeyFromSelectionToRelease) {
  ASSERT_EQ(store.SetKey("Main key", "4D61696E", digest.c_str(), kKindUsbToken), 0);
  ASSERT_EQ(store.SelectKey("Main key", 0, &code, &text, ScriptedPinPuk), 0);
  EXPECT_TRUE(store.Token().HasSession());

  const unsigned char data[] = "order";
  SecureBytes signature;
  // The PIN argument is null, so the PIN comes from PinFromDialog.
  ASSERT_EQ(store.UseKey(kOpSignSha1, 1, nullptr, data, 5, signature, 0, &code, &text,
                         PinFromDialog, ScriptedPinPuk, &deviceOpen),
            0);
  EXPECT_EQ(signature.size(), 128u);
  // 35 bytes is a SHA-1 DigestInfo, a 15-byte prefix plus the 20-byte hash, padded by the module
  // into a 128-byte signature.
  EXPECT_EQ(p11.LastSigned().size(), 35u);

  const int finalised = p11.Calls("C_Finalize");
  // ReleaseKey finalises the module exactly once and leaves nothing open.
  EXPECT_EQ(store.ReleaseKey(), 0);
  EXPECT_EQ(p11.Calls("C_Finalize"), finalised + 1);
  ExpectClosed();
}

TEST_F(TokenFlowTest, MissingUsbTokenKeyIs134) {
  ASSERT_EQ(store.SetKey("Other", "4F74686572", digest.c_str(), kKindUsbToken), 0);
  ASSERT_EQ(store.SelectKey("Other", 0, &code, &text, ScriptedPinPuk), 0);
  SecureBytes out;
  const unsigned char data[] = "x";
  // The stored reference names no key on the token, so UseKey fails with kErrNoKeyOnUsbToken and
  // shows message 684.
  EXPECT_EQ(store.UseKey(kOpSignSha256, 0, kPin, data, 1, out, 0, &code, &text, nullptr,
                         ScriptedPinPuk, &deviceOpen),
            kErrNoKeyOnUsbToken);
  EXPECT_EQ(ui.MessageIds(), std::vector<int>{684});
  (void)store.ReleaseKey();
  ExpectClosed();
}

TEST_F(TokenFlowTest, SelectingWithoutTheDeviceReleasesEverything) {
  pcsc.Reset();
  // Only a card reader is present, so selecting a USB-token key fails with message 682, and every
  // PC/SC context is released as well.
  pcsc.AddReader("Gemalto PC Twin Reader 00 00", kPlainAtr);  // a card reader, no token
  ASSERT_EQ(store.SetKey("Main key", "4D61696E", digest.c_str(), kKindUsbToken), 0);
  EXPECT_EQ(store.SelectKey("Main key", 0, &code, &text, ScriptedPinPuk), kErrNoUsbToken);
  EXPECT_EQ(ui.MessageIds(), std::vector<int>{682});
  ExpectClosed();
  EXPECT_EQ(pcsc.OpenContexts(), 0);
}
