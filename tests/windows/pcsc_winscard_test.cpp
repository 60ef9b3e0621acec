// PC/SC on Windows: winscard.dll loaded at run time by its default name,
// its ANSI entry points and WINAPI calls, against the scripted client
// library built as a stand-in winscard.dll beside this program (Wine's own
// is stubs; the test runs with WINEDLLOVERRIDES=winscard=n so that the
// stand-in is taken). The test loads the same module itself to script it,
// so both see one set of readers. The machine values (the "Tokens" ATRs,
// the PKCS#11 module) are in HKEY_LOCAL_MACHINE as on a real machine.
//
// No PKCS#11 module is configured here, so a reader the search keeps is
// never opened: ListDevices succeeds with no devices and OpenDevice gives
// 57 (or 133 for USB tokens), while a reader it skips gives the
// "none of this kind" codes. That tells every classification apart.
#include <gtest/gtest.h>

#include <windows.h>
#include <winscard.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "engine/token_access.h"
#include "platform/pcsc.h"
#include "tests/doubles/winscard_control.h"

using namespace quenta;
using quenta_test::Winscard;

namespace {

constexpr char kComponents[] = "SOFTWARE\\Norvale\\SmartCard\\Components";
constexpr char kTokenAtr[] = "3BFF9600008131FE4380318065B0846566FB12017882900085";
constexpr char kPlainAtr[] = "3B6E00008031806686000000000000000000";
constexpr char kSpecialAtr[] = "3BDB960080B1FE451F830031C0641F1801000790005F";
// 36 bytes: the longest answer winscard's reader state holds.
constexpr char kLongAtr[] =
    "3BFF11223344556677889900AABBCCDDEEFF00112233445566778899AABBCCDDEEFF0011";

constexpr LONG kNoService = static_cast<LONG>(0x8010001D);         // SCARD_E_NO_SERVICE
constexpr LONG kReaderUnavailable = static_cast<LONG>(0x80100017);  // SCARD_E_READER_UNAVAILABLE


// The machine values this test needs, removed again afterwards.
class Components {
 public:
  Components() { Clear(); }
  ~Components() { Clear(); }
  void Set(const char* name, const std::string& value) {
    Write(name, REG_SZ, value + '\0');
  }
  void SetList(const char* name, const std::vector<std::string>& values) {
    std::string multi;
    for (const std::string& v : values) multi += v + '\0';
    Write(name, REG_MULTI_SZ, multi + '\0');
  }

 private:
  static void Clear() { ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kComponents); }
  static void Write(const char* name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kComponents, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
    ::RegCloseKey(key);
  }
};

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class WinscardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "PCSC Library" is left unset: the default name is the one under test.
    components.Set("PKCS11 Module", "C:\\nonexistent\\pkcs11.dll");
    components.SetList("Tokens", {kPlainAtr + std::string("00"), kTokenAtr});
  }
  void ExpectReleased() {
    EXPECT_EQ(scard.OpenContexts(), 0);
    EXPECT_EQ(scard.OutstandingBuffers(), 0);
  }

  Components components;
  Winscard scard;
};

}  // namespace

TEST(WinscardLayout, MatchesTheWindowsAbi) {
  EXPECT_EQ(sizeof(pcsc::SCARD_READERSTATE), sizeof(SCARD_READERSTATEA));
  EXPECT_EQ(offsetof(pcsc::SCARD_READERSTATE, dwCurrentState),
            offsetof(SCARD_READERSTATEA, dwCurrentState));
  EXPECT_EQ(offsetof(pcsc::SCARD_READERSTATE, cbAtr), offsetof(SCARD_READERSTATEA, cbAtr));
  EXPECT_EQ(offsetof(pcsc::SCARD_READERSTATE, rgbAtr), offsetof(SCARD_READERSTATEA, rgbAtr));
  EXPECT_EQ(sizeof(pcsc::SCARD_READERSTATE::rgbAtr), sizeof(SCARD_READERSTATEA::rgbAtr));
  EXPECT_EQ(sizeof(pcsc::DWORD), sizeof(DWORD));
  EXPECT_EQ(sizeof(pcsc::LONG), sizeof(LONG));
  EXPECT_EQ(sizeof(pcsc::SCARDCONTEXT), sizeof(SCARDCONTEXT));
  EXPECT_EQ(pcsc::kAutoAllocate, static_cast<pcsc::DWORD>(SCARD_AUTOALLOCATE));
  EXPECT_EQ(pcsc::kErrNoReadersAvailable, SCARD_E_NO_READERS_AVAILABLE);
  EXPECT_EQ(pcsc::kErrTimeout, SCARD_E_TIMEOUT);
  EXPECT_EQ(pcsc::kScopeUser, static_cast<pcsc::DWORD>(SCARD_SCOPE_USER));
  EXPECT_STREQ(pcsc::kDefaultLibrary, "winscard.dll");
}

TEST_F(WinscardTest, ListsAndLocatesThroughTheAnsiCallsAndGivesEverythingBack) {
  scard.AddReader("Gemalto USB Key 00 00", kTokenAtr);
  scard.AddReader("Czytnik \xB3\xF3" "d\xBC 00 01", kLongAtr);  // a Central European reader name
  scard.AddReader("Reader 00 02", "");
  {
    CPcscLibrary lib;
    ASSERT_TRUE(lib.Load(pcsc::kDefaultLibrary));
    ASSERT_EQ(lib.EstablishContext(), pcsc::kSuccess);
    std::vector<std::string> readers;
    ASSERT_EQ(lib.ListReaders(readers), pcsc::kSuccess);
    EXPECT_EQ(readers, (std::vector<std::string>{"Gemalto USB Key 00 00",
                                                 "Czytnik \xB3\xF3" "d\xBC 00 01", "Reader 00 02"}));
    EXPECT_EQ(scard.OutstandingBuffers(), 0);
    std::vector<PcscReaderState> states(readers.size());
    for (std::size_t i = 0; i < readers.size(); ++i) states[i].reader = readers[i];
    ASSERT_EQ(lib.LocateCards({}, states), pcsc::kSuccess);
    EXPECT_EQ(Hex(states[0].atr), kTokenAtr);
    EXPECT_EQ(Hex(states[1].atr), kLongAtr);
    EXPECT_TRUE(states[2].atr.empty());
    EXPECT_EQ(scard.OpenContexts(), 1);
  }
  ExpectReleased();
}

TEST_F(WinscardTest, RefusesLibrariesWithoutTheCalls) {
  CPcscLibrary lib;
  EXPECT_FALSE(lib.Load("kernel32.dll"));
  EXPECT_FALSE(lib.Load("C:\\nonexistent\\winscard.dll"));
  EXPECT_FALSE(lib.Loaded());
}

namespace {

struct Reader {
  const char* name;
  const char* atr;  // empty: no card
};

// One search: the readers and failures scripted, what ListDevices and
// OpenDevice answer in one mode.
struct SearchCase {
  const char* name;
  std::vector<Reader> readers;
  const char* failing;  // the stand-in's call that fails, or null
  long failure;
  const char* library;  // "PCSC Library", or null for the default
  int mode;
  int listed;  // ListDevices' code
  int opened;  // OpenDevice's code
};

class WinscardSearch : public WinscardTest, public ::testing::WithParamInterface<SearchCase> {};

}  // namespace

TEST_P(WinscardSearch, AnswersWithTheCodeOfTheMode) {
  const SearchCase& c = GetParam();
  for (const Reader& r : c.readers) scard.AddReader(r.name, r.atr);
  if (c.failing) scard.Fail(c.failing, c.failure);
  if (c.library) components.Set("PCSC Library", c.library);
  CTokenAccess token;
  std::vector<TokenDevice> devices;
  EXPECT_EQ(token.ListDevices(c.mode, devices), c.listed);
  EXPECT_TRUE(devices.empty());
  ExpectReleased();
  unsigned long slot = 0;
  EXPECT_EQ(token.OpenDevice(c.mode, &slot), c.opened);
  ExpectReleased();
  EXPECT_FALSE(token.ModuleLoaded());
}

INSTANTIATE_TEST_SUITE_P(
    Readers, WinscardSearch,
    ::testing::Values(
        // Classification: a kept reader lists (0) and is not opened (57);
        // a skipped one gives the mode's "none" code.
        SearchCase{"PlainCardIsASmartCard", {{"Gemalto PC Twin Reader 00 00", kPlainAtr}}, nullptr, 0,
                   nullptr, kDeviceSmartCard, kOk, kErrTokenAbsent},
        SearchCase{"KeyReaderSkippedForSmartCards", {{"Gemalto USB Key 00 00", kPlainAtr}}, nullptr, 0,
                   nullptr, kDeviceSmartCard, kErrNoSmartCard, kErrNoSmartCard},
        SearchCase{"KeyReaderIsAToken", {{"Gemalto USB Key 00 00", kPlainAtr}}, nullptr, 0, nullptr,
                   kDeviceUsbToken, kOk, kErrNoUsbToken},
        SearchCase{"KeyMustStandAlone", {{"Gemalto USBKey 00 00", kPlainAtr}}, nullptr, 0, nullptr,
                   kDeviceUsbToken, kErrNoUsbToken, kErrNoUsbToken},
        SearchCase{"TokensAtrSkippedForSmartCards", {{"Reader 00 00", kTokenAtr}}, nullptr, 0, nullptr,
                   kDeviceSmartCard, kErrNoSmartCard, kErrNoSmartCard},
        SearchCase{"TokensAtrIsAToken", {{"Reader 00 00", kTokenAtr}}, nullptr, 0, nullptr,
                   kDeviceUsbToken, kOk, kErrNoUsbToken},
        SearchCase{"PlainCardIsNoToken", {{"Reader 00 00", kPlainAtr}}, nullptr, 0, nullptr,
                   kDeviceUsbToken, kErrNoUsbToken, kErrNoUsbToken},
        SearchCase{"SpecialCardIsASmartCard", {{"Reader 00 00", kSpecialAtr}}, nullptr, 0, nullptr,
                   kDeviceSmartCard, kOk, kErrTokenAbsent},
        SearchCase{"EmptyReaderAny", {{"Reader 00 00", ""}}, nullptr, 0, nullptr, kDeviceAny, kOk,
                   kErrTokenAbsent},
        SearchCase{"SkipsToTheRightReader",
                   {{"Gemalto USB Key 00 00", kPlainAtr}, {"Reader 00 01", kTokenAtr}}, nullptr, 0,
                   nullptr, kDeviceSmartCard, kErrNoSmartCard, kErrNoSmartCard},
        // No readers at all: the mode's code.
        SearchCase{"NoReadersSmartCard", {}, nullptr, 0, nullptr, kDeviceSmartCard, kErrNoSmartCard,
                   kErrNoSmartCard},
        SearchCase{"NoReadersToken", {}, nullptr, 0, nullptr, kDeviceUsbToken, kErrNoUsbToken,
                   kErrNoUsbToken},
        SearchCase{"NoReadersAny", {}, nullptr, 0, nullptr, kDeviceAny, kErrNoReader, kErrNoReader},
        // The smart card service not running, the card location failing,
        // the library missing or not a PC/SC library.
        SearchCase{"ServiceNotRunning", {{"Reader 00 00", kPlainAtr}}, "SCardEstablishContext",
                   kNoService, nullptr, kDeviceAny, kErrPcscContext, kErrPcscContext},
        SearchCase{"LocationFails", {{"Reader 00 00", kPlainAtr}}, "SCardGetStatusChange",
                   kReaderUnavailable, nullptr, kDeviceAny, kErrPcscLocate, kErrPcscLocate},
        SearchCase{"ListingFailsAsNoReaders", {{"Reader 00 00", kPlainAtr}}, "SCardListReaders",
                   kNoService, nullptr, kDeviceSmartCard, kErrNoSmartCard, kErrNoSmartCard},
        SearchCase{"LibraryMissing", {{"Reader 00 00", kPlainAtr}}, nullptr, 0,
                   "C:\\nonexistent\\winscard.dll", kDeviceAny, kErrPcscLibrary, kErrPcscLibrary},
        SearchCase{"NotAPcscLibrary", {{"Reader 00 00", kPlainAtr}}, nullptr, 0, "kernel32.dll",
                   kDeviceAny, kErrPcscLibrary, kErrPcscLibrary}),
    [](const auto& info) { return std::string(info.param.name); });
