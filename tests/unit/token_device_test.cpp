// Device search: PC/SC through the scripted client library, PKCS#11 through
// the scripted module, classification of readers and cards, the GPK
// pattern, the reader choice, and the release of every PC/SC resource.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <winscard.h>

#include "base/result_codes.h"
#include "engine/token_access.h"
#include "platform/pcsc.h"
#include "tests/doubles/double_control.h"
#include "tests/doubles/token_test_env.h"
#include "tests/support/token_dialogs_double.h"
#include "operations/engine_defaults.h"
#include "operations/keys_storage_comp.h"

using namespace quenta;
using namespace quenta_test;

namespace {

// Tests the engine's device search against two scripted doubles, one standing in for the PC/SC
// client library and one for the PKCS#11 module. Each test registers readers and cards in
// PcscDouble and matching tokens in P11Double, then calls CTokenAccess::OpenDevice or ListDevices.
// It checks the returned code, the slot, the device kind and the module family. After every search
// the PC/SC double must report no open context and no outstanding buffer, and a failed search must
// leave no session, no initialisation and no loaded module. Parameterised suites cover the failure
// codes of each mode and the classification of readers and cards; the reader-choice tests script
// the dialog.
const char kSpecialAtr[] = "3BDB960080B1FE451F830031C0641F1801000790005F";
// A card with this ATR is opened through module family 0 instead of by PKCS#11 slot lookup, with
// the reader's index as its slot.
const char kGpkAtr[] = "3BA70040188065A20901";

// One scripted reader: Add turns it into a PC/SC reader and, when it holds a card, into a PKCS#11
// token whose slot description is the reader name.
struct Device {
  std::string reader;
  std::string atr;      // empty: no card in the reader
  unsigned long slot;   // the double's slot for the card
};

class TokenDeviceTest : public ::testing::Test {
 protected:
  // Settings are written before any search, because the engine finds both libraries and the token
  // ATR list through them.
  void SetUp() override { Configure(); }

  // Both PKCS#11 entries point at the same double, and kTokenAtr is listed under Tokens[], which
  // is why a card with that ATR counts as a token in any reader. A later call points the next
  // search at another PC/SC library.
  void Configure(const std::string& pcscLibrary = QUENTA_PCSC_DOUBLE) {
    settings.Write({"PCSC Library=" + pcscLibrary, std::string("PKCS11 Module=") + QUENTA_PKCS11_DOUBLE,
                    std::string("GPK PKCS11 Module=") + QUENTA_PKCS11_DOUBLE,
                    std::string("Tokens[]=") + kTokenAtr});
  }

  // The serial is "SN" plus the decimal slot: slot 0x101 gives "SN257". An empty ATR adds the
  // reader only, so no PKCS#11 slot carries its name.
  void Add(const Device& d) {
    pcsc.AddReader(d.reader.c_str(), d.atr.c_str());
    if (!d.atr.empty()) {
      std::string serial = "SN" + std::to_string(d.slot);
      p11.AddToken(d.slot, d.reader.c_str(), serial.c_str(), "1234", "12345678");
    }
  }

  // Every context the search established and every buffer the library allocated must have been
  // given back.
  void ExpectPcscReleased() {
    EXPECT_EQ(pcsc.OpenContexts(), 0);
    EXPECT_EQ(pcsc.OutstandingBuffers(), 0);
  }

  // Holds only when no session is open, no initialisation is outstanding and the engine has
  // unloaded its module.
  void ExpectNothingOpen() {
    EXPECT_EQ(p11.OpenSessions(), 0);
    EXPECT_EQ(p11.Initialised(), 0);
    EXPECT_FALSE(token.ModuleLoaded());
  }

  PcscDouble pcsc{QUENTA_PCSC_DOUBLE};
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  MachineSettings settings;
  TokenDialogsDouble dialogs;  // no reader choice dialog until a test sets one
  // The engine is built with this fixture's dialogs, so SetReaderChoice on them decides what its
  // searches may choose.
  CTokenAccess token{&dialogs};
};

}  // namespace

// The engine calls the PC/SC library through its own declarations, so their size, the offsets of
// these fields and the constants must match the system's winscard.h.
TEST(PcscLayout, MatchesPcscLiteAbi) {
  EXPECT_EQ(sizeof(pcsc::SCARD_READERSTATE), sizeof(SCARD_READERSTATE));
  EXPECT_EQ(offsetof(pcsc::SCARD_READERSTATE, dwCurrentState), offsetof(SCARD_READERSTATE, dwCurrentState));
  EXPECT_EQ(offsetof(pcsc::SCARD_READERSTATE, cbAtr), offsetof(SCARD_READERSTATE, cbAtr));
  EXPECT_EQ(offsetof(pcsc::SCARD_READERSTATE, rgbAtr), offsetof(SCARD_READERSTATE, rgbAtr));
  EXPECT_EQ(sizeof(pcsc::DWORD), sizeof(DWORD));
  EXPECT_EQ(sizeof(pcsc::LONG), sizeof(LONG));
  EXPECT_EQ(pcsc::kAutoAllocate, SCARD_AUTOALLOCATE);
  EXPECT_EQ(pcsc::kErrNoReadersAvailable, SCARD_E_NO_READERS_AVAILABLE);
  EXPECT_EQ(pcsc::kErrTimeout, SCARD_E_TIMEOUT);
  EXPECT_EQ(pcsc::kMaxAtrSize, static_cast<std::size_t>(MAX_ATR_SIZE));
}

TEST_F(TokenDeviceTest, PcscLibraryListsAndLocatesAndGivesEverythingBack) {
  Add({"Reader A 00 00", kPlainAtr, 1});
  Add({"Reader B 00 01", "", 2});
  {
    // The inner scope ends the library's lifetime before ExpectPcscReleased, so that check also
    // covers what the destructor gives back.
    CPcscLibrary lib;
    ASSERT_TRUE(lib.Load(QUENTA_PCSC_DOUBLE));
    ASSERT_EQ(lib.EstablishContext(), pcsc::kSuccess);
    std::vector<std::string> readers;
    ASSERT_EQ(lib.ListReaders(readers), pcsc::kSuccess);
    EXPECT_EQ(readers, (std::vector<std::string>{"Reader A 00 00", "Reader B 00 01"}));
    // ListReaders has already freed the buffer the library allocated for the names.
    EXPECT_EQ(pcsc.OutstandingBuffers(), 0);

    std::vector<std::string> known;
    // All 11 models of the table are known to the double, so all 11 come back.
    ASSERT_EQ(lib.ListCards(token.CardModels(), known), pcsc::kSuccess);
    EXPECT_EQ(known.size(), 11u);
    std::vector<PcscReaderState> states(2);
    states[0].reader = readers[0];
    states[1].reader = readers[1];
    // LocateCards fills in the ATR of each state; reader B has no card and keeps an empty ATR.
    ASSERT_EQ(lib.LocateCards(known, states), pcsc::kSuccess);
    EXPECT_EQ(ToHex(std::string(states[0].atr.begin(), states[0].atr.end())), kPlainAtr);
    EXPECT_TRUE(states[1].atr.empty());
    // The context is still open here and is released only when lib is destroyed.
    EXPECT_EQ(pcsc.OpenContexts(), 1);
  }
  ExpectPcscReleased();
}

// A file without the PC/SC entry points and a missing file are both refused, and neither leaves
// the library marked as loaded.
TEST_F(TokenDeviceTest, PcscLibraryRefusesFilesWithoutTheCalls) {
  CPcscLibrary lib;
  EXPECT_FALSE(lib.Load(QUENTA_PKCS11_DOUBLE));
  EXPECT_FALSE(lib.Load("/nonexistent/libpcsclite.so.1"));
  EXPECT_FALSE(lib.Loaded());
}

// The first, second and last entries are pinned, so any reordering of the table shows up here.
TEST_F(TokenDeviceTest, CardModelTableInOrder) {
  ASSERT_EQ(token.CardModels().size(), 11u);
  EXPECT_EQ(token.CardModels().front(), "GemSAFE Smart Card (16K)");
  EXPECT_EQ(token.CardModels()[1], "ProtectorCard");
  EXPECT_EQ(token.CardModels().back(), "GXPPro-R3.x STD T=1");
}

struct PcscFailureCase {
  const char* name;
  const char* function;  // the call made to fail, null: none
  bool noReaders;
  // The OpenDevice mode number; the case names read 0 as smart card, 1 as token and 2 as any
  // device.
  int mode;
  int expected;
};

class PcscFailureTest : public TokenDeviceTest,
                        public ::testing::WithParamInterface<PcscFailureCase> {};

TEST_P(PcscFailureTest, GivesTheCodeAndReleasesEverything) {
  const PcscFailureCase& c = GetParam();
  if (!c.noReaders) Add({"Reader A 00 00", kPlainAtr, 1});
  if (c.function) pcsc.Fail(c.function, static_cast<long>(SCARD_E_NO_SERVICE));
  // 99 is a value no case can yield, so the check below proves that a failed search never writes
  // the output slot.
  unsigned long slot = 99;
  // Within one mode, a failing reader list and an empty one give the same code: 48, 133 or 93
  // depending on the mode. A failing context gives 92 and a failing status call gives 94.
  EXPECT_EQ(token.OpenDevice(c.mode, &slot), c.expected);
  EXPECT_EQ(slot, 99u);
  EXPECT_FALSE(token.HasSession());
  ExpectPcscReleased();
  ExpectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PcscFailureTest,
    ::testing::Values(PcscFailureCase{"ContextFails", "SCardEstablishContext", false, 2, 92},
                      PcscFailureCase{"ListFailsSmartCard", "SCardListReaders", false, 0, 48},
                      PcscFailureCase{"ListFailsToken", "SCardListReaders", false, 1, 133},
                      PcscFailureCase{"ListFailsAny", "SCardListReaders", false, 2, 93},
                      PcscFailureCase{"NoReadersSmartCard", nullptr, true, 0, 48},
                      PcscFailureCase{"NoReadersToken", nullptr, true, 1, 133},
                      PcscFailureCase{"NoReadersAny", nullptr, true, 2, 93},
                      PcscFailureCase{"LocateFails", "SCardGetStatusChange", false, 2, 94}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file and a library without the PC/SC calls both give kErrPcscLibrary, from OpenDevice
// and ListDevices alike.
TEST_F(TokenDeviceTest, MissingOrIncompletePcscLibraryGives96) {
  Add({"Reader A 00 00", kPlainAtr, 1});
  unsigned long slot = 0;
  Configure("/nonexistent/libpcsclite.so.1");
  EXPECT_EQ(token.OpenDevice(kDeviceAny, &slot), kErrPcscLibrary);
  Configure(QUENTA_PKCS11_DOUBLE);  // a library, but without the PC/SC calls
  EXPECT_EQ(token.OpenDevice(kDeviceAny, &slot), kErrPcscLibrary);
  std::vector<TokenDevice> devices;
  EXPECT_EQ(token.ListDevices(kDeviceAny, devices), kErrPcscLibrary);
}

struct ClassifyCase {
  const char* name;
  std::vector<Device> devices;
  int mode;
  int expected;
  unsigned long slot;  // slot opened on success
  int deviceKind;
  int family;
};

class ClassifyTest : public TokenDeviceTest, public ::testing::WithParamInterface<ClassifyCase> {};

// Searches that do not return kOk still have to release everything; on success exactly the
// expected slot holds the one session.
TEST_P(ClassifyTest, OpensTheDeviceOfTheMode) {
  const ClassifyCase& c = GetParam();
  for (const Device& d : c.devices) Add(d);
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(c.mode, &slot), c.expected);
  ExpectPcscReleased();
  if (c.expected != kOk) {
    ExpectNothingOpen();
    return;
  }
  EXPECT_TRUE(token.HasSession());
  EXPECT_EQ(slot, c.slot);
  EXPECT_EQ(token.Slot(), c.slot);
  EXPECT_EQ(token.DeviceKind(), c.deviceKind);
  EXPECT_EQ(token.ModuleFamily(), c.family);
  EXPECT_EQ(p11.OpenSessions(), 1);  // the search closed every other session
  // ReleaseModule is called after CloseSession, because the module would otherwise stay loaded and
  // ExpectNothingOpen would fail.
  EXPECT_EQ(token.CloseSession(), 0);
  token.ReleaseModule();
  ExpectNothingOpen();
}

// A "USB Key" reader is a token in mode 1 but skipped in mode 0, and so is kTokenAtr in any
// reader. A plain card is no token (133), and kSpecialAtr opens in both modes with kind 0. An
// empty reader gives 57 in modes 0 and 2, but an empty key reader gives 133 in mode 1. In the last
// case the GPK card is second, so it opens slot 1.
INSTANTIATE_TEST_SUITE_P(
    Readers, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"SmartCardReader", {{"Gemalto PC Twin Reader 00 00", kPlainAtr, 0x101}}, 0, 0, 0x101, 0, 1},
        ClassifyCase{"KeyReaderSkippedForSmartCards", {{"Gemalto USB Key 00 00", kPlainAtr, 0x101}}, 0, 48, 0, 0, 0},
        ClassifyCase{"KeyReaderIsAToken", {{"Gemalto USB Key 00 00", kPlainAtr, 0x101}}, 1, 0, 0x101, 1, 1},
        ClassifyCase{"TokenAtrSkippedForSmartCards", {{"Reader 00 00", kTokenAtr, 0x101}}, 0, 48, 0, 0, 0},
        ClassifyCase{"TokenAtrIsAToken", {{"Reader 00 00", kTokenAtr, 0x101}}, 1, 0, 0x101, 1, 1},
        ClassifyCase{"PlainCardIsNoToken", {{"Reader 00 00", kPlainAtr, 0x101}}, 1, 133, 0, 0, 0},
        ClassifyCase{"SpecialCardAsSmartCard", {{"Reader 00 00", kSpecialAtr, 0x101}}, 0, 0, 0x101, 0, 1},
        ClassifyCase{"SpecialCardAsToken", {{"Reader 00 00", kSpecialAtr, 0x101}}, 1, 0, 0x101, 0, 1},
        ClassifyCase{"EmptyReaderSmartCard", {{"Reader 00 00", "", 0x101}}, 0, 57, 0, 0, 0},
        ClassifyCase{"EmptyKeyReader", {{"Gemalto USB Key 00 00", "", 0x101}}, 1, 133, 0, 0, 0},
        ClassifyCase{"EmptyReaderAny", {{"Reader 00 00", "", 0x101}}, 2, 57, 0, 0, 0},
        ClassifyCase{"SkipsToTheRightReader",
                     {{"Gemalto USB Key 00 00", kPlainAtr, 0x101}, {"Reader 00 01", kPlainAtr, 0x102}},
                     0, 0, 0x102, 0, 1},
        // GPK cards: family 0 module, slot = reader index.
        ClassifyCase{"GpkCardBySlotIndex",
                     {{"Gemalto USB Key 00 00", kPlainAtr, 0x101}, {"GPK Reader 00 01", kGpkAtr, 1}},
                     0, 0, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The special card is accepted when opening in token mode, but listing applies no such exception:
// a token listing finds nothing, and only the smart card listing shows it.
TEST_F(TokenDeviceTest, SpecialCardHasNoExceptionWhenListing) {
  Add({"Reader 00 00", kSpecialAtr, 0x101});
  std::vector<TokenDevice> devices;
  EXPECT_EQ(token.ListDevices(kDeviceUsbToken, devices), kErrNoUsbToken);
  EXPECT_TRUE(devices.empty());
  ASSERT_EQ(token.ListDevices(kDeviceSmartCard, devices), 0);
  ASSERT_EQ(devices.size(), 1u);
  ExpectNothingOpen();
  ExpectPcscReleased();
}

// The empty reader is left out, while the GPK card appears with family kFamilyGpk and its reader
// index 2 as slot. Listing opens no session.
TEST_F(TokenDeviceTest, ListDevicesGivesEveryReaderWithASerial) {
  Add({"Reader 00 00", kPlainAtr, 0x101});
  Add({"Reader 00 01", "", 0x102});
  Add({"GPK 00 02", kGpkAtr, 2});
  std::vector<TokenDevice> devices;
  ASSERT_EQ(token.ListDevices(kDeviceAny, devices), 0);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].readerName, "Reader 00 00");
  // The serial comes back space-padded to 16 characters: "SN257" followed by 11 spaces.
  EXPECT_EQ(devices[0].serial, "SN257           ");
  EXPECT_EQ(devices[0].slot, 0x101u);
  EXPECT_EQ(devices[0].family, kFamilyPkcs11);
  EXPECT_EQ(devices[1].readerName, "GPK 00 02");
  EXPECT_EQ(devices[1].slot, 2u);
  EXPECT_EQ(devices[1].family, kFamilyGpk);
  ExpectNothingOpen();

  // Without candidates: 48 / 133 / 0; with candidates but no entry: 0.
  pcsc.Reset();
  Add({"Gemalto USB Key 00 00", "", 0x103});
  EXPECT_EQ(token.ListDevices(kDeviceSmartCard, devices), kErrNoSmartCard);
  EXPECT_EQ(token.ListDevices(kDeviceUsbToken, devices), 0);
  EXPECT_TRUE(devices.empty());
}

// The slot is matched on the whole reader name: "Reader 10" starts with "Reader 1" but must not be
// taken.
TEST_F(TokenDeviceTest, SlotFoundByReaderNameNotByPrefixAlone) {
  pcsc.AddReader("Reader 1", kPlainAtr);
  p11.AddToken(0x300, "Reader 10", "WRONG", "1234", "12345678");
  p11.AddToken(0x301, "Reader 1", "RIGHT", "1234", "12345678");
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(kDeviceSmartCard, &slot), 0);
  EXPECT_EQ(slot, 0x301u);
}

TEST_F(TokenDeviceTest, ReaderWithoutASlotYieldsNoDevice) {
  // A slot 0 exists, but it is some other device: it must not be taken.
  pcsc.AddReader("Lonely Reader 00 00", kPlainAtr);
  p11.AddToken(0, "Another Reader 00 01", "OTHER", "1234", "12345678");
  unsigned long slot = 0;
  // With no slot naming the reader, the search fails instead of falling back to slot 0.
  EXPECT_EQ(token.OpenDevice(kDeviceSmartCard, &slot), kErrTokenAbsent);
  ExpectNothingOpen();
}

// PKCS#11 slot descriptions are 64 characters long, so a 70-character reader name must match a
// slot described by its first 64 characters.
TEST_F(TokenDeviceTest, LongReaderNamesCompareWithinTheDescription) {
  const std::string longName(70, 'R');
  pcsc.AddReader(longName.c_str(), kPlainAtr);
  p11.AddToken(0x400, longName.substr(0, 64).c_str(), "LONG", "1234", "12345678");
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(kDeviceSmartCard, &slot), 0);
  EXPECT_EQ(slot, 0x400u);
}

// Once a session is open, a further OpenDevice, even in another mode, gives the current slot
// without any new status call to the PC/SC library.
TEST_F(TokenDeviceTest, OpenDeviceWithASessionReturnsAtOnce) {
  Add({"Reader 00 00", kPlainAtr, 0x101});
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(kDeviceAny, &slot), 0);
  const int calls = pcsc.StatusCalls();
  unsigned long again = 0;
  EXPECT_EQ(token.OpenDevice(kDeviceSmartCard, &again), 0);
  EXPECT_EQ(again, 0x101u);
  EXPECT_EQ(pcsc.StatusCalls(), calls);
}

// Two key readers, each with a card, give two token candidates, so a token search cannot proceed
// without the dialog.
class ReaderChoiceTest : public TokenDeviceTest {
 protected:
  void SetUp() override {
    TokenDeviceTest::SetUp();
    Add({"Gemalto USB Key 00 00", kPlainAtr, 0x101});
    Add({"Gemalto USB Key 00 01", kPlainAtr, 0x102});
  }
};

TEST_F(ReaderChoiceTest, WithoutADialogNothingIsChosen) {
  unsigned long slot = 0;
  // Without a dialog the search gives kErrCancelled and still releases everything.
  EXPECT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), kErrCancelled);
  ExpectNothingOpen();
  ExpectPcscReleased();
}

TEST_F(ReaderChoiceTest, TheChosenRowIsOpened) {
  int shown = 0;
  // The callback gets the engine, the mode and both devices in reader order; returning 1 with row
  // 1 opens the second device.
  dialogs.SetReaderChoice(
      [&](CTokenAccess& t, int mode, std::vector<TokenDevice>& devices, int* chosen) {
        ++shown;
        EXPECT_EQ(&t, &token);
        EXPECT_EQ(mode, kDeviceUsbToken);
        EXPECT_EQ(devices.size(), 2u);
        // The second device sits in slot 0x102, so its serial starts with "SN258".
        EXPECT_EQ(devices[1].serial.substr(0, 5), "SN258");
        *chosen = 1;
        return 1;
      });
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), 0);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(slot, 0x102u);
  EXPECT_EQ(token.DeviceKind(), 1);
  EXPECT_EQ(p11.OpenSessions(), 1);
}

TEST_F(ReaderChoiceTest, CancelOrABadRowGives8) {
  // Answer 2 is refused whatever the row; answer 1 is refused here because row 7 lies outside the
  // two-device list. Each iteration must leave nothing open.
  for (int answer : {2, 1}) {
    dialogs.SetReaderChoice([&](CTokenAccess&, int, std::vector<TokenDevice>&, int* chosen) {
      *chosen = 7;  // out of range when "accepted"
      return answer;
    });
    unsigned long slot = 0;
    EXPECT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), kErrCancelled) << answer;
    ExpectNothingOpen();
  }
}

TEST_F(ReaderChoiceTest, RefreshListsTheDevicesAgain) {
  // The callback may list again: only the second reader remains in PC/SC, its token is still at
  // 0x102, and row 0 of the new list opens it.
  dialogs.SetReaderChoice(
      [&](CTokenAccess& t, int mode, std::vector<TokenDevice>& devices, int* chosen) {
        pcsc.Reset();  // one device unplugged
        pcsc.AddReader("Gemalto USB Key 00 01", kPlainAtr);
        EXPECT_EQ(t.ListDevices(mode, devices), 0);
        EXPECT_EQ(devices.size(), 1u);
        *chosen = 0;
        return 1;
      });
  unsigned long slot = 0;
  ASSERT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), 0);
  EXPECT_EQ(slot, 0x102u);
  // The nested listing inside the dialog must also give back its context and buffers.
  ExpectPcscReleased();
}

// Each engine asks through the dialogs it was built with, not through
// another engine's in the same process.
TEST_F(ReaderChoiceTest, TwoEnginesEachAskTheirOwnDialogs) {
  auto firstDialogs = std::make_shared<TokenDialogsDouble>();
  auto secondDialogs = std::make_shared<TokenDialogsDouble>();
  int firstShown = 0, secondShown = 0;
  firstDialogs->SetReaderChoice([&](CTokenAccess&, int, std::vector<TokenDevice>&, int* chosen) {
    ++firstShown;
    *chosen = 0;
    return 1;
  });
  secondDialogs->SetReaderChoice([&](CTokenAccess&, int, std::vector<TokenDevice>&, int* chosen) {
    ++secondShown;
    *chosen = 1;
    return 1;
  });
  // Each component gets engine services carrying its own dialogs, and Token() exposes the engine
  // whose dialog pointer is checked.
  CKeysStorageComp first(WithTokenDialogs(DefaultEngineServices(ConsoleUi()), firstDialogs));
  CKeysStorageComp second(WithTokenDialogs(DefaultEngineServices(ConsoleUi()), secondDialogs));
  EXPECT_EQ(first.Token().Dialogs(), firstDialogs.get());
  EXPECT_EQ(second.Token().Dialogs(), secondDialogs.get());

  unsigned long slot = 0;
  // The first dialog picks row 0 (0x101) and the second picks row 1 (0x102); each counter moves
  // only when its own engine searches.
  ASSERT_EQ(first.Token().OpenDevice(kDeviceUsbToken, &slot), 0);
  EXPECT_EQ(slot, 0x101u);
  EXPECT_EQ(firstShown, 1);
  EXPECT_EQ(secondShown, 0);
  // The first engine's module is released before the second engine searches.
  first.Token().ReleaseModule();

  ASSERT_EQ(second.Token().OpenDevice(kDeviceUsbToken, &slot), 0);
  EXPECT_EQ(slot, 0x102u);
  EXPECT_EQ(firstShown, 1);
  EXPECT_EQ(secondShown, 1);
  second.Token().ReleaseModule();

  // An engine without token dialogs cannot choose, whatever the others have.
  EngineServices none = DefaultEngineServices(ConsoleUi());
  // With no token dialogs, the two-device search gives kErrCancelled, and the unchanged total of 2
  // shows that no other engine's dialog was asked.
  none.tokenDialogs = nullptr;
  CKeysStorageComp third(std::move(none));
  EXPECT_EQ(third.Token().OpenDevice(kDeviceUsbToken, &slot), kErrCancelled);
  EXPECT_EQ(firstShown + secondShown, 2);
  ExpectNothingOpen();
}

TEST_F(TokenDeviceTest, OneDeviceNeedsNoChoice) {
  Add({"Gemalto USB Key 00 00", kPlainAtr, 0x101});
  Add({"Gemalto USB Key 00 01", "", 0x102});
  bool shown = false;
  // This dialog cancels, so the open would fail if the dialog were ever shown.
  dialogs.SetReaderChoice([&](CTokenAccess&, int, std::vector<TokenDevice>&, int*) {
    shown = true;
    return 2;
  });
  unsigned long slot = 0;
  // Only one key reader holds a card, so the single candidate is opened directly.
  EXPECT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), 0);
  EXPECT_FALSE(shown);
  // The dialog is cleared, so the fixture's dialogs end as they began.
  dialogs.SetReaderChoice(nullptr);
}

// The real client library has every call the search needs; without a
// daemon behind its socket the context cannot be established.
TEST_F(TokenDeviceTest, RealPcscLiteWithoutADaemon) {
  TempDir dir;
  // PCSCLITE_CSOCK_NAME points pcsc-lite at a socket path inside an empty temporary directory, so
  // no daemon answers.
  ScopedEnv socket("PCSCLITE_CSOCK_NAME", dir.File("no-daemon.comm"));
  Configure("libpcsclite.so.1");
  unsigned long slot = 0;
  // The library loads and is accepted, so the search gets as far as establishing the context and
  // fails there with kErrPcscContext.
  EXPECT_EQ(token.OpenDevice(kDeviceAny, &slot), kErrPcscContext);
  CPcscLibrary lib;
  // Load checks only that the calls are present, so it succeeds even though no daemon runs.
  EXPECT_TRUE(lib.Load("libpcsclite.so.1"));
}
