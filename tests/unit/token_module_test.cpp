// CTokenAccess on the scripted PKCS#11 module: loading and checking module
// files, initialisation and release, the result code mapping, PIN rules,
// locked PINs, key search, signing input, key generation and removal.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base_rsa.h"
#include "base/encoding.h"
#include "base/result_codes.h"
#include "engine/token_access.h"
#include "platform/pkcs11_module.h"
#include "tests/doubles/double_control.h"
#include "tests/doubles/token_test_env.h"
#include "tests/support/token_dialogs_double.h"

using namespace quenta;
using namespace quenta_test;

namespace {

// Slot the fixture's token is added at; tests pass 12345 when they need a slot that does not
// exist.
constexpr unsigned long kSlot = 7;

// Builds an n-byte modulus from the seed: byte i is seed*31 + i*7 kept to its low eight bits, so
// seed 1 gives 38 at index 1; the first byte is then forced to 0xC1, so the top byte is never zero
// and the value fills all n bytes.
std::vector<unsigned char> Modulus(int seed, std::size_t n = 128) {
  std::vector<unsigned char> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(seed * 31 + i * 7);
  m[0] = 0xC1;
  return m;
}

// The digest the token code computes for a modulus, used as the expected text in key searches,
// listings and removal results.
std::string DigestOf(const std::vector<unsigned char>& m) {
  return CBaseRSA::TokenDigest(m.data(), m.size());
}

class TokenModuleTest : public ::testing::Test {
 protected:
  // Each fixture test starts with one token holding kPin and kPuk at kSlot, and with the module
  // opened on it; a failure here stops the test.
  void SetUp() override {
    p11.AddToken(kSlot, "Reader 00 00", "SN1", kPin, kPuk);
    ASSERT_EQ(token.OpenModule(QUENTA_PKCS11_DOUBLE, kSlot, nullptr), 0);
  }

  // withPublic and withPrivate choose which halves of the key exist, so AddKey(label, s, 1, 0)
  // makes a public-only key; the same seed always gives the same modulus and so the same digest.
  void AddKey(const char* label, int seed, int withPublic = 1, int withPrivate = 1) {
    auto m = Modulus(seed);
    p11.AddKey(kSlot, label, m.data(), m.size(), withPublic, withPrivate);
  }

  // Members are destroyed in reverse order, so token releases its module and session before
  // dialogs and the double go.
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  TokenDialogsDouble dialogs;  // no key removal dialog until a test sets one
  // token keeps a pointer to dialogs, which is declared before it and so exists for the whole of
  // token's life.
  CTokenAccess token{&dialogs};
};

}  // namespace

// ---------------------------------------------------------------- module files

TEST(ModuleFileCheck, RefusesFilesOthersCouldReplace) {
  TempDir dir;
  const std::string good = dir.File("module.so");
  // The double module is copied so that the modes of the file and its directory can be changed
  // without touching the built module.
  std::filesystem::copy_file(QUENTA_PKCS11_DOUBLE, good);
  ::chmod(good.c_str(), 0755);
  // 0 accepts, -1 means no such file or an empty name, and each refusal of a file others could
  // replace gives 89.
  EXPECT_EQ(CheckModuleFile(good), 0);
  EXPECT_EQ(CheckModuleFile(""), -1);
  EXPECT_EQ(CheckModuleFile(dir.File("missing.so")), -1);
  EXPECT_EQ(CheckModuleFile(dir.path()), 89);  // not a regular file

  ::chmod(good.c_str(), 0757);
  EXPECT_EQ(CheckModuleFile(good), 89);  // world-writable
  ::chmod(good.c_str(), 0775);
  EXPECT_EQ(CheckModuleFile(good), 89);  // group-writable
  ::chmod(good.c_str(), 0755);

  // A link is judged by the file it leads to.
  const std::string link = dir.File("link.so");
  std::filesystem::create_symlink(good, link);
  EXPECT_EQ(CheckModuleFile(link), 0);

  // A directory anyone may write to lets anyone swap the file...
  ::chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(CheckModuleFile(good), 89);
  ::chmod(dir.path().c_str(), 0770);
  // Group write on the directory is refused, as it is on the file itself.
  EXPECT_EQ(CheckModuleFile(good), 89);
  // ...unless it is sticky like /tmp.
  ::chmod(dir.path().c_str(), 01777);
  EXPECT_EQ(CheckModuleFile(good), 0);
  ::chmod(dir.path().c_str(), 0700);

  // Relative names would be searched for by the loader: refused.
  const auto cwd = std::filesystem::current_path();
  // After changing into the directory, the bare name leads to the good file there, so the 89 comes
  // from the name being relative, not from a missing file.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(CheckModuleFile("module.so"), 89);
  // The working directory is put back so that later tests see their own.
  std::filesystem::current_path(cwd);
}

// The PC/SC library a machine setting names is checked like a module
// before it is loaded; the system's library, named bare, is the loader's.
TEST(ModuleFileCheck, PcscLibraryOthersCouldReplaceIsNeverLoaded) {
  EXPECT_EQ(CheckPcscLibraryFile("libpcsclite.so.1"), 0);
  // A name with a directory part is checked, so a missing file gives -1 here, while the bare name
  // above passed.
  EXPECT_EQ(CheckPcscLibraryFile("/nonexistent/libpcsclite.so.1"), -1);
  TempDir dir;
  const std::string copy = dir.File("libpcsc.so");
  std::filesystem::copy_file(QUENTA_PCSC_DOUBLE, copy);
  ::chmod(copy.c_str(), 0755);
  EXPECT_EQ(CheckPcscLibraryFile(copy), 0);
  ::chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(CheckPcscLibraryFile(copy), 89);
  // The settings name the writable copy as the PC/SC library; OpenDevice checks it before loading
  // anything and stops with kErrPcscLibrary.
  MachineSettings settings;
  settings.Write({"PCSC Library=" + copy, std::string("PKCS11 Module=") + QUENTA_PKCS11_DOUBLE});
  CTokenAccess token;
  unsigned long slot = 0;
  EXPECT_EQ(token.OpenDevice(kDeviceUsbToken, &slot), kErrPcscLibrary);
  ::chmod(dir.path().c_str(), 0700);
}

TEST(ModuleLoading, CodesOfLoadAndOpen) {
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  CTokenAccess token;
  // The -1 and 89 results come from the same file check as CheckModuleFile; kErrModuleLoad covers
  // a file that loads but yields no function table.
  EXPECT_EQ(token.LoadModule("/nonexistent/module.so"), -1);
  EXPECT_EQ(token.LoadModule(nullptr), -1);
  EXPECT_EQ(token.LoadModule("/usr"), 89);
  EXPECT_EQ(token.LoadModule(QUENTA_PCSC_DOUBLE), kErrModuleLoad);  // no C_GetFunctionList
  p11.Force("C_GetFunctionList", CKR_GENERAL_ERROR);
  EXPECT_EQ(token.LoadModule(QUENTA_PKCS11_DOUBLE), kErrModuleLoad);
  EXPECT_FALSE(token.ModuleLoaded());
  p11.Unforce("C_GetFunctionList");

  EXPECT_EQ(token.InitializeModule(), kErrModuleLoad);  // nothing loaded
  ASSERT_EQ(token.LoadModule(QUENTA_PKCS11_DOUBLE), 0);
  EXPECT_EQ(Pkcs11FunctionTable() != nullptr, true);
  p11.Force("C_Initialize", CKR_GENERAL_ERROR);
  // C_Initialize's answer goes through the error mapping, so CKR_GENERAL_ERROR comes back as
  // 0x8005, as in the mapping table below.
  EXPECT_EQ(token.InitializeModule(), 0x8005);
  EXPECT_FALSE(token.ModuleInitialised());

  // Any failure of loading or initialising is 51 from OpenModule, and
  // nothing stays loaded.
  EXPECT_EQ(token.OpenModule(QUENTA_PKCS11_DOUBLE, 0, nullptr), kErrModuleLoad);
  EXPECT_FALSE(token.ModuleLoaded());
  EXPECT_EQ(token.OpenModule("/nonexistent/module.so", 0, nullptr), kErrModuleLoad);
  p11.Unforce("C_Initialize");

  // A slot that does not exist: the mapped code, and the module released.
  EXPECT_EQ(token.OpenModule(QUENTA_PKCS11_DOUBLE, 12345, nullptr), kErrSlotInvalid);
  EXPECT_FALSE(token.ModuleLoaded());
  // The double counts initialisations; 0 shows that the failed open also finalised.
  EXPECT_EQ(p11.Initialised(), 0);
}

TEST(ModuleLoading, ReleaseFinalisesOnlyWhatItInitialised) {
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  p11.AddToken(kSlot, "Reader", "SN", kPin, kPuk);

  // Two holders in this process share one initialisation: the last one out
  // finalises.
  {
    // Both holders share one loaded module, but each opens its own session, hence two.
    CTokenAccess first, second;
    ASSERT_EQ(first.OpenModule(QUENTA_PKCS11_DOUBLE, kSlot, nullptr), 0);
    ASSERT_EQ(second.OpenModule(QUENTA_PKCS11_DOUBLE, kSlot, nullptr), 0);
    EXPECT_EQ(p11.OpenSessions(), 2);
    // Releasing the first holder closes only its session; the shared initialisation stays for the
    // second.
    first.ReleaseModule();
    EXPECT_EQ(p11.Initialised(), 1);
    EXPECT_EQ(p11.OpenSessions(), 1);
    // The session may be closed by hand before release; release then only finalises, and
    // C_Finalize runs once.
    EXPECT_EQ(second.CloseSession(), 0);
    second.ReleaseModule();
    EXPECT_EQ(p11.Initialised(), 0);
    EXPECT_EQ(p11.Calls("C_Finalize"), 1);
  }

  // A module someone else initialised is left initialised; our session is
  // closed all the same.
  void* h = ::dlopen(QUENTA_PKCS11_DOUBLE, RTLD_NOW);
  // The test initialises the module itself through its own function list, outside any
  // CTokenAccess.
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(h, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR list = nullptr;
  ASSERT_EQ(getList(&list), CKR_OK);
  ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
  {
    CTokenAccess token;
    ASSERT_EQ(token.OpenModule(QUENTA_PKCS11_DOUBLE, kSlot, nullptr), 0);
    token.ReleaseModule();
    EXPECT_EQ(p11.Initialised(), 1);
    EXPECT_EQ(p11.OpenSessions(), 0);
    // The count is still the 1 from the block above: the release did not finalise what the test
    // initialised.
    EXPECT_EQ(p11.Calls("C_Finalize"), 1);
  }
  // The test finalises its own initialisation, so the double ends uninitialised.
  list->C_Finalize(nullptr);
  ::dlclose(h);
}

TEST(ModuleOwnership, OneLoadedObjectFinalisedByItsLastUser) {
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  std::shared_ptr<CPkcs11Module> a, b;
  // Load gives one shared object per path; an initialisation is a share that keeps the module
  // alive after every shared_ptr to it is gone.
  ASSERT_EQ(CPkcs11Module::Load(QUENTA_PKCS11_DOUBLE, &a), kOk);
  ASSERT_EQ(CPkcs11Module::Load(QUENTA_PKCS11_DOUBLE, &b), kOk);
  EXPECT_EQ(a.get(), b.get());  // shared, not loaded twice
  EXPECT_EQ(Pkcs11FunctionTable(), a->Functions());

  CPkcs11Initialisation first, second;
  ASSERT_EQ(a->Initialize(&first), CKR_OK);
  // The second Initialize sees CKR_CRYPTOKI_ALREADY_INITIALIZED, yet its share is still owned, so
  // both count towards the single finalise.
  ASSERT_EQ(b->Initialize(&second), static_cast<CK_RV>(CKR_CRYPTOKI_ALREADY_INITIALIZED));
  EXPECT_TRUE(first.Owned());
  EXPECT_TRUE(second.Owned());
  a.reset();
  b.reset();  // the initialisations hold the module
  // Resetting one of two owned shares does not finalise.
  first.Reset();
  EXPECT_EQ(p11.Initialised(), 1);
  EXPECT_EQ(p11.Calls("C_Finalize"), 0);
  // Moving transfers the share: the source tests false afterwards, and its Reset does nothing.
  CPkcs11Initialisation moved = std::move(second);
  EXPECT_FALSE(second);
  second.Reset();  // an emptied share owes nothing
  EXPECT_EQ(p11.Initialised(), 1);
  // The last owned share finalises once and, with no shared_ptr left, unloads, so
  // Pkcs11FunctionTable is nullptr again.
  moved.Reset();
  EXPECT_EQ(p11.Initialised(), 0);
  EXPECT_EQ(p11.Calls("C_Finalize"), 1);
  EXPECT_EQ(Pkcs11FunctionTable(), nullptr);  // the last holder unloaded it
}

// However a session ends, a login on it ends first, and the session closes.
struct SessionEnd {
  // Names each instantiation through the name generator passed to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Ends the session in one way; it takes the optional so that it can destroy the object, and the
  // double so that it can force answers.
  void (*end)(std::optional<CTokenAccess>& token, P11Double& p11);
};

class SessionEndTest : public ::testing::TestWithParam<SessionEnd> {};

TEST_P(SessionEndTest, LoggedInSessionIsLoggedOutAndClosed) {
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  p11.AddToken(kSlot, "Reader", "SN", kPin, kPuk);
  {
    // The optional lets the Destructor case destroy the object inside the block, and the check
    // below copes with an empty one.
    std::optional<CTokenAccess> token(std::in_place);
    ASSERT_EQ(token->OpenModule(QUENTA_PKCS11_DOUBLE, kSlot, nullptr), kOk);
    ASSERT_EQ(token->LoginUser(kPin), kOk);
    EXPECT_EQ(p11.Calls("C_Logout"), 0);
    GetParam().end(token, p11);
    EXPECT_EQ(p11.Calls("C_Logout"), 1);
    EXPECT_EQ(p11.OpenSessions(), 0);
    // This holds both when the object is gone and when it is left without a session.
    EXPECT_FALSE(token && token->HasSession());
  }
  // Leaving the block destroys any token still held; the count stays at 1, so no path logs out
  // twice, and nothing stays initialised.
  EXPECT_EQ(p11.Calls("C_Logout"), 1);  // nothing left to end twice
  EXPECT_EQ(p11.Initialised(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SessionEndTest,
    ::testing::Values(
        SessionEnd{"CloseSession", [](std::optional<CTokenAccess>& t, P11Double&) { EXPECT_EQ(t->CloseSession(), 0); }},
        SessionEnd{"ReleaseModule", [](std::optional<CTokenAccess>& t, P11Double&) { t->ReleaseModule(); }},
        SessionEnd{"Reopen",
                   [](std::optional<CTokenAccess>& t, P11Double&) {
                     // Opening again replaces the device: the old session ends.
                     ASSERT_EQ(t->OpenModule(QUENTA_PKCS11_DOUBLE, 12345, nullptr), kErrSlotInvalid);
                   }},
        SessionEnd{"InitToken",
                   [](std::optional<CTokenAccess>& t, P11Double& p11) {
                     // Refused for the new session it opens; the old one was
                     // closed for the call.
                     p11.Force("C_OpenSession", CKR_DEVICE_ERROR);
                     (void)t->InitToken(kPuk);
                     p11.Unforce("C_OpenSession");
                   }},
        SessionEnd{"Destructor", [](std::optional<CTokenAccess>& t, P11Double&) { t.reset(); }}),
    [](const ::testing::TestParamInfo<SessionEnd>& info) { return std::string(info.param.name); });

TEST_F(TokenModuleTest, DestructorReleasesTheModule) {
  {
    // other shares the fixture's module; its destructor closes only its own session.
    CTokenAccess other;
    ASSERT_EQ(other.OpenModule(QUENTA_PKCS11_DOUBLE, kSlot, nullptr), 0);
  }
  EXPECT_EQ(p11.OpenSessions(), 1);  // only the fixture's
  token.ReleaseModule();
  EXPECT_EQ(p11.Initialised(), 0);
  // After ReleaseModule no session is left, so CloseSession gives kErrNoSession.
  EXPECT_EQ(token.CloseSession(), kErrNoSession);
}

TEST_F(TokenModuleTest, CloseSessionReturnsTheModulesAnswer) {
  p11.Force("C_CloseSession", CKR_DEVICE_ERROR);
  // The forced answer comes back unmapped, as the raw CK_RV, yet the session is dropped all the
  // same, so a second close finds none.
  EXPECT_EQ(token.CloseSession(), static_cast<int>(CKR_DEVICE_ERROR));
  EXPECT_FALSE(token.HasSession());
  EXPECT_EQ(token.CloseSession(), kErrNoSession);
}

// ---------------------------------------------------------------- mapping

struct MappingCase {
  // The CK_RV forced on C_Login.
  unsigned long rv;
  // The expected code for the user, which is MapTokenError with 1 as its second argument.
  int user;
  // The expected code for the security officer, with 0 as the second argument; only PIN incorrect
  // and PIN locked differ between the two.
  int securityOfficer;
};

class MappingTest : public TokenModuleTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(MappingTest, LoginAnswersAreMapped) {
  const MappingCase& c = GetParam();
  // The static mapping and the codes returned by both logins must agree for each forced C_Login
  // answer.
  EXPECT_EQ(CTokenAccess::MapTokenError(c.rv, 1), c.user);
  EXPECT_EQ(CTokenAccess::MapTokenError(c.rv, 0), c.securityOfficer);
  p11.Force("C_Login", c.rv);
  EXPECT_EQ(token.LoginUser(kPin), c.user);
  EXPECT_EQ(token.LoginSecurityOfficer(kPuk), c.securityOfficer);
}

// 0x259 has no mapping of its own and comes back as 601, the same number in decimal; three answers
// about an absent token share 57.
INSTANTIATE_TEST_SUITE_P(
    Values, MappingTest,
    ::testing::Values(MappingCase{CKR_OK, 0, 0}, MappingCase{0x259, 601, 601},
                      MappingCase{CKR_SESSION_HANDLE_INVALID, 55, 55},
                      MappingCase{CKR_TOKEN_NOT_PRESENT, 57, 57}, MappingCase{CKR_DEVICE_REMOVED, 57, 57},
                      MappingCase{CKR_TOKEN_NOT_RECOGNIZED, 57, 57},
                      MappingCase{CKR_PIN_INCORRECT, 56, 130}, MappingCase{CKR_PIN_LOCKED, 64, 131},
                      MappingCase{CKR_SESSION_READ_ONLY, 65, 65},
                      MappingCase{CKR_USER_NOT_LOGGED_IN, 65, 65}, MappingCase{CKR_SLOT_ID_INVALID, 52, 52},
                      MappingCase{CKR_PIN_INVALID, 54, 54},
                      MappingCase{CKR_PIN_LEN_RANGE, 0x80A2, 0x80A2},
                      MappingCase{CKR_GENERAL_ERROR, 0x8005, 0x8005},
                      MappingCase{CKR_DEVICE_ERROR, 0x8030, 0x8030}));

// ---------------------------------------------------------------- PINs

TEST_F(TokenModuleTest, PinLengthRulesMakeNoCall) {
  // 16 characters is the longest PIN allowed; 17 is one over.
  const std::string pin16(16, '7'), pin17(17, '7');
  // Sum of all four PIN-taking calls, so any call that reached the token would show as a rise.
  const int calls = p11.Calls("C_Login") + p11.Calls("C_SetPIN") + p11.Calls("C_InitPIN") +
                    p11.Calls("C_InitToken");
  EXPECT_EQ(token.LoginUser(nullptr), kErrPinLength);
  EXPECT_EQ(token.LoginUser("123"), kErrPinLength);
  // A 17-character login is turned away before it reaches the token, since the sum below is
  // unchanged, but with kErrPinIncorrect rather than kErrPinLength.
  EXPECT_EQ(token.LoginUser(pin17.c_str()), kErrPinIncorrect);
  struct { const char* oldPin; const char* newPin; } changes[] = {
      {"123", kPin}, {kPin, "123"}, {pin17.c_str(), kPin}, {kPin, pin17.c_str()}, {nullptr, kPin}, {kPin, nullptr}};
  for (const auto& c : changes) {
    // Both ChangePin modes apply the same length rules to the old PIN and the new one.
    EXPECT_EQ(token.ChangePin(c.oldPin, c.newPin, 1), kErrPinLength);
    EXPECT_EQ(token.ChangePin(c.oldPin, c.newPin, 0), kErrPinLength);
  }
  for (const char* p : {static_cast<const char*>(nullptr), "123", pin17.c_str()}) {
    EXPECT_EQ(token.InitUserPin(p), kErrPinLength);
    EXPECT_EQ(token.InitToken(p), kErrPinLength);
  }
  EXPECT_EQ(p11.Calls("C_Login") + p11.Calls("C_SetPIN") + p11.Calls("C_InitPIN") +
                p11.Calls("C_InitToken"),
            calls);
  // 4 and 16 characters are within the rules and reach the token.
  EXPECT_EQ(token.LoginUser(pin16.c_str()), kErrPinIncorrect);
  // The 16-character try was the first wrong answer at the token, so kPin still logs in.
  EXPECT_EQ(token.LoginUser(kPin), 0);
}

TEST_F(TokenModuleTest, WithoutASessionEverySessionCallGives55) {
  token.CloseSession();
  unsigned long key = 0;
  std::size_t length = 0;
  SecureBytes out;
  std::string a, b;
  const unsigned char data[1] = {1};
  // Each call that needs a session returns kErrNoSession.
  EXPECT_EQ(token.LoginUser(kPin), kErrNoSession);
  EXPECT_EQ(token.LoginSecurityOfficer(kPuk), kErrNoSession);
  EXPECT_EQ(token.ChangePin(kPin, "5678", 1), kErrNoSession);
  EXPECT_EQ(token.InitUserPin(kPin), kErrNoSession);
  EXPECT_EQ(token.FindTokenKey("k", "", 0, &key, &length), kErrNoSession);
  EXPECT_EQ(token.TokenOperation("k", "", kPin, data, 1, 3, out), kErrNoSession);
  EXPECT_EQ(token.GenerateTokenKeyPair("k", 1024, a, b), kErrNoSession);
  EXPECT_EQ(token.RemoveTokenKeys(a), kErrNoSession);
  // ListKeyDigests behaves differently: it returns kErrObjectSearch and writes a code followed by
  // a bar into its text.
  EXPECT_EQ(token.ListKeyDigests(a), kErrObjectSearch);
  EXPECT_EQ(a, "179|");
}

TEST_F(TokenModuleTest, UserPinLocksAfterWrongTries) {
  EXPECT_EQ(token.LoginUser("9999"), kErrPinIncorrect);
  EXPECT_EQ(token.LoginUser("9999"), kErrPinIncorrect);
  // The third wrong try already reports kErrPinLocked, and the right PIN cannot undo the lock.
  EXPECT_EQ(token.LoginUser("9999"), kErrPinLocked);
  EXPECT_EQ(token.LoginUser(kPin), kErrPinLocked);
  // ReadTokenFlags runs before the accessors are checked; the user's lock leaves the security
  // officer's PIN unlocked.
  ASSERT_EQ(token.ReadTokenFlags(), 0);
  EXPECT_TRUE(token.UserPinLocked());
  EXPECT_FALSE(token.SoPinLocked());

  // The security officer's PIN has its own three tries and its own codes.
  EXPECT_EQ(token.LoginSecurityOfficer("87654321"), kErrSoPinIncorrect);
  EXPECT_EQ(token.LoginSecurityOfficer("87654321"), kErrSoPinIncorrect);
  EXPECT_EQ(token.LoginSecurityOfficer("87654321"), kErrSoPinLocked);
  ASSERT_EQ(token.ReadTokenFlags(), 0);
  EXPECT_TRUE(token.SoPinLocked());
}

TEST_F(TokenModuleTest, EveryLoginChecksItsPin) {
  ASSERT_EQ(token.LoginUser(kPin), 0);
  EXPECT_EQ(token.LoginUser(kPin), 0);            // logged in already: logs in again
  EXPECT_EQ(token.LoginUser("9999"), kErrPinIncorrect);
  EXPECT_EQ(token.LoginSecurityOfficer(kPuk), 0);  // the user's login is ended first
}

TEST_F(TokenModuleTest, ChangeAndInitialisePins) {
  // Mode 1 changes the user PIN and mode 0 the security officer's, as the officer's code on the
  // last line shows.
  EXPECT_EQ(token.ChangePin("9999", "5678", 1), kErrPinIncorrect);
  EXPECT_EQ(token.ChangePin(kPin, "5678", 1), 0);
  EXPECT_EQ(p11.UserPin(kSlot), "5678");
  EXPECT_EQ(token.InitUserPin("2468"), kErrNotLoggedIn);  // needs the security officer
  ASSERT_EQ(token.LoginSecurityOfficer(kPuk), 0);
  EXPECT_EQ(token.InitUserPin("2468"), 0);
  EXPECT_EQ(p11.UserPin(kSlot), "2468");
  EXPECT_EQ(token.ChangePin("00000000", "11111111", 0), kErrSoPinIncorrect);
}

TEST_F(TokenModuleTest, InitTokenWorksAroundItsOwnSession) {
  // The key gives the token an object that initialisation must wipe.
  AddKey("key", 1);
  // C_InitToken refuses a token with sessions; the call must still succeed
  // and leave a session for the security officer's login.
  ASSERT_EQ(token.InitToken(kPuk), 0);
  EXPECT_TRUE(token.HasSession());
  EXPECT_EQ(p11.ObjectCount(kSlot), 0);
  ASSERT_EQ(token.ReadTokenFlags(), 0);
  // After InitToken the user PIN is unset, and TokenInitialised stays false until a PIN is set, as
  // FlagsTest also shows.
  EXPECT_FALSE(token.UserPinInitialised());
  EXPECT_FALSE(token.TokenInitialised());
  ASSERT_EQ(token.LoginSecurityOfficer(kPuk), 0);
  EXPECT_EQ(token.InitUserPin("4321"), 0);
  ASSERT_EQ(token.ReadTokenFlags(), 0);
  EXPECT_TRUE(token.TokenInitialised());

  // A wrong officer PIN given to InitToken reports the user's kErrPinIncorrect, not
  // kErrSoPinIncorrect.
  EXPECT_EQ(token.InitToken("00000000"), kErrPinIncorrect);
  p11.Force("C_InitToken", CKR_FUNCTION_FAILED);
  // Other refusals of C_InitToken give kErrInitTokenRefused, and the session is reopened all the
  // same.
  EXPECT_EQ(token.InitToken(kPuk), kErrInitTokenRefused);
  EXPECT_TRUE(token.HasSession());
}

struct FlagsCase {
  // The token state to set, the tries left for the user and the officer, then the four flags
  // expected.
  int initialised, userPinSet, userTries, soTries;
  bool tokenInit, userInit, userLocked, soLocked;
};

class FlagsTest : public TokenModuleTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(FlagsTest, TokenInformationFlags) {
  const FlagsCase& c = GetParam();
  p11.SetState(kSlot, c.initialised, c.userPinSet);
  p11.SetTries(kSlot, c.userTries, c.soTries);
  ASSERT_EQ(token.ReadTokenFlags(), 0);
  EXPECT_EQ(token.TokenInitialised(), c.tokenInit);
  EXPECT_EQ(token.UserPinInitialised(), c.userInit);
  EXPECT_EQ(token.UserPinLocked(), c.userLocked);
  EXPECT_EQ(token.SoPinLocked(), c.soLocked);
}

// TokenInitialised needs both the token and the user PIN set; UserPinInitialised follows the PIN
// alone; 0 tries left means locked.
INSTANTIATE_TEST_SUITE_P(Family1, FlagsTest,
                         ::testing::Values(FlagsCase{1, 1, 3, 3, true, true, false, false},
                                           FlagsCase{1, 0, 3, 3, false, false, false, false},
                                           FlagsCase{0, 1, 3, 3, false, true, false, false},
                                           FlagsCase{1, 1, 0, 3, true, true, true, false},
                                           FlagsCase{1, 1, 3, 0, true, true, false, true},
                                           FlagsCase{1, 1, 0, 0, true, true, true, true}));

TEST_F(TokenModuleTest, ReadTokenFlagsFailureIsMapped) {
  p11.Force("C_GetTokenInfo", CKR_DEVICE_REMOVED);
  EXPECT_EQ(token.ReadTokenFlags(), kErrTokenAbsent);
}

// Family 0 (GPK) reports the remaining tries in the session's device error.
TEST(GpkFlags, DeviceErrorBits) {
  PcscDouble pcsc{QUENTA_PCSC_DOUBLE};
  P11Double p11{QUENTA_PKCS11_DOUBLE};
  MachineSettings settings;
  settings.Write({std::string("PCSC Library=") + QUENTA_PCSC_DOUBLE,
                  std::string("GPK PKCS11 Module=") + QUENTA_PKCS11_DOUBLE});
  // The reader's ATR makes OpenDevice pick family 0 and the module named by the GPK setting; the
  // slot written back is 0, replacing the 9 passed in.
  pcsc.AddReader("GPK Reader 00 00", "3BA70040148065A20901");
  p11.AddToken(0, "GPK", "GPK1", kPin, kPuk);
  CTokenAccess token;
  unsigned long slot = 9;
  ASSERT_EQ(token.OpenDevice(kDeviceSmartCard, &slot), 0);
  EXPECT_EQ(slot, 0u);
  ASSERT_EQ(token.ModuleFamily(), kFamilyGpk);
  // For 0x03000000 the user byte (bits 16 to 23) is 0, so the user PIN is locked, and the officer
  // byte (bits 24 to 31) is 3, so it is not; the low 16 bits play no part, so 0x0000FFFF locks
  // both.
  struct { long long error; bool userLocked, soLocked; } cases[] = {
      {0x03030000, false, false}, {0x03000000, true, false}, {0x00030000, false, true},
      {0x00000000, true, true},   {0x0000FFFF, true, true},  {0x01010000, false, false}};
  for (const auto& c : cases) {
    p11.SetDeviceError(c.error);
    ASSERT_EQ(token.ReadTokenFlags(), 0);
    // For this family both initialised flags are true whatever the error value.
    EXPECT_TRUE(token.TokenInitialised());
    EXPECT_TRUE(token.UserPinInitialised());
    EXPECT_EQ(token.UserPinLocked(), c.userLocked) << std::hex << c.error;
    EXPECT_EQ(token.SoPinLocked(), c.soLocked) << std::hex << c.error;
  }
  std::string text;
  ASSERT_EQ(token.ListKeyDigests(text), 0);
  // The listing starts with this family's own header, and no keys follow the bar.
  EXPECT_EQ(text, "GemplusCard|");
  p11.Force("C_GetSessionInfo", CKR_SESSION_HANDLE_INVALID);
  // In this family the flags come from C_GetSessionInfo, so its failure maps to kErrNoSession.
  EXPECT_EQ(token.ReadTokenFlags(), kErrNoSession);
}

// ---------------------------------------------------------------- keys

TEST_F(TokenModuleTest, FindTokenKey) {
  AddKey("sign", 1);
  AddKey("twice", 2);
  // "twice" is a full pair plus a public-only key, so its label is found more than once.
  AddKey("twice", 3, 1, 0);
  AddKey("public only", 4, 1, 0);
  const std::string digest = DigestOf(Modulus(1));
  unsigned long key = 0;
  std::size_t length = 0;
  EXPECT_EQ(token.FindTokenKey(nullptr, digest.c_str(), 1, &key, &length), kErrArgument);
  // Mode 1 checks the modulus digest of the key found against the one given; the key handle and
  // the length in bytes (128) come back.
  ASSERT_EQ(token.FindTokenKey("sign", digest.c_str(), 1, &key, &length), 0);
  EXPECT_NE(key, 0u);
  EXPECT_EQ(length, 128u);
  EXPECT_EQ(token.FindTokenKey("sign", DigestOf(Modulus(2)).c_str(), 1, &key, &length),
            kErrTokenDigestMismatch);
  // A null digest under mode 1 is a mismatch, not an argument error.
  EXPECT_EQ(token.FindTokenKey("sign", nullptr, 1, &key, &length), kErrTokenDigestMismatch);
  // Mode 0 skips the digest check, so any text passes.
  EXPECT_EQ(token.FindTokenKey("sign", "whatever", 0, &key, &length), 0);
  // Labels must match in full: "sig" does not find "sign".
  EXPECT_EQ(token.FindTokenKey("sig", digest.c_str(), 1, &key, &length), kErrNoKeyOnCard);
  // A duplicate label gives kErrKeyNameInUse even with the check off.
  EXPECT_EQ(token.FindTokenKey("twice", nullptr, 0, &key, &length), kErrKeyNameInUse);
  // A label whose key has no private half gives kErrNoKeyOnCard.
  EXPECT_EQ(token.FindTokenKey("public only", nullptr, 0, &key, &length), kErrNoKeyOnCard);

  // A session-handle answer when the search starts maps to kErrNoSession; other answers go through
  // the usual mapping.
  p11.Force("C_FindObjectsInit", CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(token.FindTokenKey("sign", digest.c_str(), 1, &key, &length), kErrNoSession);
  p11.Force("C_FindObjectsInit", CKR_DEVICE_ERROR);
  EXPECT_EQ(token.FindTokenKey("sign", digest.c_str(), 1, &key, &length), 0x8030);
  p11.Unforce("C_FindObjectsInit");
  p11.Force("C_FindObjects", CKR_DEVICE_ERROR);
  // Any failure of C_FindObjects itself gives kErrObjectSearch instead of a mapped code.
  EXPECT_EQ(token.FindTokenKey("sign", digest.c_str(), 1, &key, &length), kErrObjectSearch);
  p11.Unforce("C_FindObjects");
  p11.Force("C_GetAttributeValue", CKR_DEVICE_ERROR);
  EXPECT_EQ(token.FindTokenKey("sign", digest.c_str(), 1, &key, &length), 0x8030);
  p11.Unforce("C_GetAttributeValue");
  // Every failed search was ended: a new one works.
  EXPECT_EQ(token.FindTokenKey("sign", digest.c_str(), 1, &key, &length), 0);
}

TEST_F(TokenModuleTest, TokenOperationSignsTheDigestInfo) {
  AddKey("sign", 1);
  const std::string digest = DigestOf(Modulus(1));
  const std::string data = "order text";
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  SecureBytes out;

  // Mode 3 hashes the data with SHA-1 and signs the fixed prefix followed by the 20-byte hash; the
  // 128-byte signature matches the modulus length.
  ASSERT_EQ(token.TokenOperation("sign", digest.c_str(), kPin, bytes, data.size(), 3, out), 0);
  EXPECT_EQ(out.size(), 128u);
  unsigned char sha1[20];
  SHA1(bytes, data.size(), sha1);
  EXPECT_EQ(ToHex(p11.LastSigned()),
            "3021300906052B0E03021A05000414" + ToHex(std::string(reinterpret_cast<char*>(sha1), 20)));

  // Mode 4 does the same with SHA-256 and a 32-byte hash behind a longer prefix.
  ASSERT_EQ(token.TokenOperation("sign", digest.c_str(), kPin, bytes, data.size(), 4, out), 0);
  unsigned char sha256[32];
  SHA256(bytes, data.size(), sha256);
  EXPECT_EQ(ToHex(p11.LastSigned()), "3031300D060960864801650304020105000420" +
                                         ToHex(std::string(reinterpret_cast<char*>(sha256), 32)));

  // Mode 0 signs the data as given.
  ASSERT_EQ(token.TokenOperation("sign", digest.c_str(), kPin, bytes, data.size(), 0, out), 0);
  EXPECT_EQ(p11.LastSigned(), data);

  // Mode 2 is refused as an argument error, and out is left empty.
  EXPECT_EQ(token.TokenOperation("sign", digest.c_str(), kPin, bytes, data.size(), 2, out), kErrArgument);
  EXPECT_TRUE(out.empty());
  // The PIN is checked on each call, and a wrong one stops the operation.
  EXPECT_EQ(token.TokenOperation("sign", digest.c_str(), "9999", bytes, data.size(), 3, out),
            kErrPinIncorrect);
  EXPECT_EQ(token.TokenOperation("sign", "0000", kPin, bytes, data.size(), 3, out),
            kErrTokenDigestMismatch);
  p11.Force("C_Sign", CKR_DEVICE_ERROR);
  // A signing failure is mapped and clears out, which the earlier calls had filled.
  EXPECT_EQ(token.TokenOperation("sign", digest.c_str(), kPin, bytes, data.size(), 3, out), 0x8030);
  EXPECT_TRUE(out.empty());
}

TEST_F(TokenModuleTest, ListKeyDigestsHasRoomForAnyNumberOfKeys) {
  std::string text;
  ASSERT_EQ(token.ListKeyDigests(text), 0);
  // With no keys the text is the bare header and a bar.
  EXPECT_EQ(text, "ProtectorCard|");

  std::string expected = "ProtectorCard|";
  for (int i = 0; i < 40; ++i) {
    AddKey(("key" + std::to_string(i)).c_str(), i);
    // Each key adds its digest in quotes, joined by dashes, in the order the keys were added.
    expected += (i ? "-\"" : "\"") + DigestOf(Modulus(i)) + "\"";
  }
  // A certificate is not a key and adds nothing to the listing.
  p11.AddObject(kSlot, CKO_CERTIFICATE, "not a key");
  ASSERT_EQ(token.ListKeyDigests(text), 0);
  // Forty quoted digests run past 1024 characters, so the text is not held to a buffer of that
  // size.
  EXPECT_GT(text.size(), 1024u);
  EXPECT_EQ(text, expected);

  p11.Force("C_FindObjectsInit", CKR_DEVICE_ERROR);
  EXPECT_EQ(token.ListKeyDigests(text), kErrObjectSearch);
  // On failure the text holds a code followed by a bar, and the code differs for each failing
  // call.
  EXPECT_EQ(text, "48|");
  p11.Unforce("C_FindObjectsInit");
  p11.Force("C_GetAttributeValue", CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(token.ListKeyDigests(text), kErrTokenAbsent);
  EXPECT_EQ(text, "224|");
}

// ---------------------------------------------------------------- generation

TEST_F(TokenModuleTest, GenerateTokenKeyPair) {
  std::string record, digest;
  // Key generation needs the user to be logged in.
  EXPECT_EQ(token.GenerateTokenKeyPair("new", 1024, record, digest), kErrNotLoggedIn);
  ASSERT_EQ(token.LoginUser(kPin), 0);
  ASSERT_EQ(token.GenerateTokenKeyPair("new", 1024, record, digest), 0);
  // The record is hex text: a 4-byte length, the 128-byte modulus, a 4-byte length and the 3-byte
  // exponent, 2 × 139 = 278 characters.
  ASSERT_EQ(record.size(), 2u * (4 + 128 + 4 + 3));
  // The lengths are little-endian: 80000000 is 128, and 03000000 is the 3 in front of the exponent
  // 010001, which is 65537.
  EXPECT_EQ(record.substr(0, 8), "80000000");
  EXPECT_EQ(record.substr(8 + 256), "03000000010001");
  SecureBytes modulus;
  ASSERT_EQ(HexDecode(record.substr(8, 256).c_str(), modulus), 0);
  // The digest returned is that of the decoded modulus, and FindTokenKey in mode 1 finds the new
  // key by it.
  EXPECT_EQ(digest, CBaseRSA::TokenDigest(modulus.data(), modulus.size()));
  unsigned long key = 0;
  std::size_t length = 0;
  EXPECT_EQ(token.FindTokenKey("new", digest.c_str(), 1, &key, &length), 0);

  // The label is in use now: nothing is generated.
  const int objects = p11.ObjectCount(kSlot);
  const int generated = p11.Calls("C_GenerateKeyPair");
  // A label already in use stops the call before C_GenerateKeyPair runs.
  EXPECT_EQ(token.GenerateTokenKeyPair("new", 1024, record, digest), kErrKeyNameInUse);
  EXPECT_EQ(p11.Calls("C_GenerateKeyPair"), generated);
  AddKey("private only", 5, 0, 1);
  // A private-only key holds the label too, and the record is cleared on refusal.
  EXPECT_EQ(token.GenerateTokenKeyPair("private only", 1024, record, digest), kErrKeyNameInUse);
  EXPECT_TRUE(record.empty());

  // Naming failures leave no unnamed keys behind.
  p11.Force("C_SetAttributeValue", CKR_DEVICE_ERROR);
  // Naming fails after the keys are made; the count rises only by the private-only key added
  // above, so the new objects were removed.
  EXPECT_EQ(token.GenerateTokenKeyPair("other", 1024, record, digest), 0x8030);
  EXPECT_EQ(p11.ObjectCount(kSlot), objects + 1);
  p11.Unforce("C_SetAttributeValue");

  p11.Force("C_GenerateKeyPair", CKR_FUNCTION_FAILED);
  // CKR_FUNCTION_FAILED from generation has its own code; other answers go through the usual
  // mapping.
  EXPECT_EQ(token.GenerateTokenKeyPair("other", 1024, record, digest), kErrKeyGenRefused);
  p11.Force("C_GenerateKeyPair", CKR_DEVICE_ERROR);
  EXPECT_EQ(token.GenerateTokenKeyPair("other", 1024, record, digest), 0x8030);
}

// ---------------------------------------------------------------- removal

class RemovalTest : public TokenModuleTest {};

TEST_F(RemovalTest, RemovesTheCheckedObjects) {
  AddKey("pair", 1);
  AddKey("other", 2);
  p11.AddObject(kSlot, CKO_CERTIFICATE, "certificate");
  std::vector<KeyRemovalRow> shown;
  dialogs.SetKeyRemoval([&](std::vector<KeyRemovalRow>& rows) {
    shown = rows;
    // Both halves of "pair" are ticked, and returning 1 confirms.
    for (auto& r : rows) r.selected = r.label == "pair";
    return 1;
  });
  std::string text;
  ASSERT_EQ(token.RemoveTokenKeys(text), 0);
  // Two pairs give four rows, the public half first, and each row carries its key's digest.
  ASSERT_EQ(shown.size(), 4u);  // the certificate is not offered
  EXPECT_FALSE(shown[0].isPrivate);
  EXPECT_TRUE(shown[1].isPrivate);
  EXPECT_EQ(shown[0].digest, DigestOf(Modulus(1)));
  // The text lists each removed digest once, after a bar, even though two objects were removed.
  EXPECT_EQ(text, "|" + DigestOf(Modulus(1)));  // the pair's digest, once
  // Five objects less the pair's two leaves three.
  EXPECT_EQ(p11.ObjectCount(kSlot), 3);
}

TEST_F(RemovalTest, LimitsRowsAndLabels) {
  const std::string longLabel(200, 'L');
  AddKey(longLabel.c_str(), 1);
  // 16 pairs make 32 key objects, more than the dialog is offered.
  for (int i = 0; i < 15; ++i) AddKey(("k" + std::to_string(i)).c_str(), i + 2);
  std::size_t rowsShown = 0;
  dialogs.SetKeyRemoval([&](std::vector<KeyRemovalRow>& rows) {
    rowsShown = rows.size();
    // Labels in the rows are cut to 127 characters.
    EXPECT_EQ(rows[0].label, std::string(127, 'L'));
    // Returning 2 cancels: the call gives kErrCancelled and removes nothing, so all 32 objects
    // remain.
    return 2;
  });
  std::string text;
  EXPECT_EQ(token.RemoveTokenKeys(text), kErrCancelled);
  EXPECT_EQ(rowsShown, CTokenAccess::kMaxRemovalRows);
  EXPECT_EQ(p11.ObjectCount(kSlot), 32);
}

TEST_F(RemovalTest, Failures) {
  std::string text;
  p11.AddObject(kSlot, CKO_DATA, "data");
  // A data object alone is not offered, so there is nothing to remove.
  EXPECT_EQ(token.RemoveTokenKeys(text), kErrNoTokenObjects);

  AddKey("pair", 1);
  EXPECT_EQ(token.RemoveTokenKeys(text), kErrCancelled);  // no dialog installed
  dialogs.SetKeyRemoval([&](std::vector<KeyRemovalRow>& rows) {
    for (auto& r : rows) r.selected = true;
    return 1;
  });
  p11.Force("C_DestroyObject", CKR_DEVICE_ERROR);
  // A failure to destroy an object gives kErrTokenObjectDelete.
  EXPECT_EQ(token.RemoveTokenKeys(text), kErrTokenObjectDelete);
  p11.Unforce("C_DestroyObject");

  p11.Force("C_FindObjectsInit", CKR_DEVICE_ERROR);
  EXPECT_EQ(token.RemoveTokenKeys(text), 0x8030);
  p11.Unforce("C_FindObjectsInit");
  p11.Force("C_FindObjects", CKR_DEVICE_ERROR);
  // Here both search failures are mapped, whereas FindTokenKey turns a C_FindObjects failure into
  // kErrObjectSearch.
  EXPECT_EQ(token.RemoveTokenKeys(text), 0x8030);
  p11.Unforce("C_FindObjects");
  // The failed search was ended, so removal works now.
  EXPECT_EQ(token.RemoveTokenKeys(text), 0);
  // Only the data object remains.
  EXPECT_EQ(p11.ObjectCount(kSlot), 1);
}
