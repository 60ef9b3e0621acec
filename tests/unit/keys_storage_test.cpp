#include "engine/keys_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/result_codes.h"
#include "base/texts.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/test_support.h"
#include "operations/engine_defaults.h"

namespace {

using namespace quenta;
using quenta_test::ScopedEnv;
using quenta_test::ScriptedUi;
using quenta_test::TempDir;

struct PageEvents : IPageTarget {
  struct Event { std::string reserved, name, label; int count; };
  std::vector<Event> events;
  void DeliverWKPEvent(const std::string& r, const std::string& k, const std::string& l,
                       int c) override {
    events.push_back({r, k, l, c});
  }
};

// Each test gets its own config home, a scripted user interface and a page.
class KeyStore : public ::testing::Test {
 protected:
  KeyStore() : config_("XDG_CONFIG_HOME", home_.path()) {
    SelectLanguage(1);
    store_.PageCallback().SetTarget(&page_);
  }
  ~KeyStore() override { SelectLanguage(0); }

  static std::string Hex(const std::string& s) { return quenta_test::ToHex(s); }

  TempDir home_;
  ScopedEnv config_;
  ScriptedUi ui_;
  PageEvents page_;
  CKeysStorage store_{DefaultEngineServices(ui_)};
};

TEST_F(KeyStore, SetKeyAddsUpdatesAndRefusesBadInput) {
  EXPECT_EQ(store_.SetKey("k1", Hex("Main key").c_str(), "DATA", 0), kOk);
  EXPECT_EQ(store_.SetKey("k2", "4B32", "D2", 11), kOk);
  ASSERT_EQ(store_.Keys().size(), 2u);

  struct Bad { const char* name; const char* label; const char* data; int rc; };
  const Bad bad[] = {
      {nullptr, "41", "d", 1}, {"k1", nullptr, "d", 1}, {"k1", "41", nullptr, 1},
      {"k1", "414", "d", 1},   {"k1", "4G", "d", 1},    {"k1", "", "d", 1},
      {"", "41", "d", 1},      {"k1", "41", "", 1},
  };
  for (const Bad& b : bad) EXPECT_EQ(store_.SetKey(b.name, b.label, b.data, 3), b.rc);
  const CKeyStorage* k1 = store_.FindKey("k1");
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1->label, "Main key");
  EXPECT_STREQ(k1->reference.c_str(), "DATA");
  EXPECT_EQ(k1->kind, 0);

  // An update replaces texts and kind and keeps the failure count.
  (void)store_.SelectKey("k1", 0, nullptr, nullptr, nullptr);
  store_.ReportError(kErrBadPassword, 0);
  EXPECT_EQ(store_.SetKey("k1", "4E6577", "NEW", 6), kOk);
  EXPECT_EQ(k1->label, "New");
  EXPECT_STREQ(k1->reference.c_str(), "NEW");
  EXPECT_EQ(k1->kind, 6);
  EXPECT_EQ(k1->failures, 1);
  EXPECT_EQ(store_.Keys().size(), 2u);
}

TEST_F(KeyStore, LabelsArriveInIsoAndAreKeptInWindows1250) {
  ASSERT_EQ(store_.SetKey("pl", "A1B6", "d", 0), kOk);
  EXPECT_EQ(store_.FindKey("pl")->label, "\xA5\x9C");
}

TEST_F(KeyStore, RemoveKeyNeverLeavesADanglingCurrentKey) {
  EXPECT_EQ(store_.SetKey("a", "41", "d", 0), kOk);
  EXPECT_EQ(store_.SetKey("b", "42", "d", 0), kOk);
  ASSERT_EQ(store_.SelectKey("a", 0, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(store_.RemoveKey("a"), kOk);
  EXPECT_EQ(store_.CurrentKey(), nullptr);
  EXPECT_EQ(store_.RemoveKey("a"), kErrArgument);
  EXPECT_EQ(store_.RemoveKey(nullptr), kErrArgument);
  ASSERT_EQ(store_.Keys().size(), 1u);
  EXPECT_EQ(store_.Keys()[0]->name, "b");
  // Use and release without a current key are refused.
  SecureBytes out;
  EXPECT_EQ(store_.UseKey(3, 0, "pw", nullptr, 0, out, 0, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
            kErrNoKey);
  EXPECT_EQ(store_.ReleaseKey(), kErrNoKey);
}

// The list keeps the page's order through updates, removals and additions,
// and every name is found as the entry it names (the lookup by name must
// agree with the list after each change).
TEST_F(KeyStore, ListOrderAndLookupStayTogether) {
  std::vector<std::string> expected;
  auto check = [&](const char* step) {
    ASSERT_EQ(store_.Keys().size(), expected.size()) << step;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(store_.Keys()[i]->name, expected[i]) << step;
      EXPECT_EQ(store_.FindKey(expected[i].c_str()), store_.Keys()[i].get()) << step;
    }
  };
  for (const char* name : {"c", "a", "b", "a2", "A"}) {
    ASSERT_EQ(store_.SetKey(name, "41", "d", 0), kOk);
    expected.push_back(name);
  }
  check("filled");
  ASSERT_EQ(store_.SetKey("a", "42", "e", 1), kOk);  // an update stays in place
  check("updated");
  EXPECT_EQ(store_.FindKey("a")->label, "B");
  ASSERT_EQ(store_.RemoveKey("b"), kOk);
  expected.erase(expected.begin() + 2);
  check("removed");
  EXPECT_EQ(store_.FindKey("b"), nullptr);
  ASSERT_EQ(store_.SetKey("b", "43", "f", 0), kOk);  // back at the end
  expected.push_back("b");
  check("added again");
  EXPECT_EQ(store_.FindKey("B"), nullptr);  // names are compared exactly
  EXPECT_EQ(store_.FindKey(""), nullptr);
  EXPECT_EQ(store_.FindKey(nullptr), nullptr);
}

TEST_F(KeyStore, SelectKeyByKind) {
  EXPECT_EQ(store_.SelectKey("none", 0, nullptr, nullptr, nullptr), kErrNoKey);
  struct Case { int kind; int rc; };
  const Case cases[] = {{0, 0}, {3, 0}, {4, 0}, {6, 0}, {7, 0}, {9, 5}, {12, 5}, {14, 5}, {255, 5}};
  for (const Case& c : cases) {
    std::string name = "k" + std::to_string(c.kind);
    EXPECT_EQ(store_.SetKey(name.c_str(), "41", "MATERIAL", static_cast<uint8_t>(c.kind)), kOk);
    EXPECT_EQ(store_.SelectKey(name.c_str(), 0, nullptr, nullptr, nullptr), c.rc)
        << "kind " << c.kind;
    EXPECT_EQ(store_.CurrentKey(), store_.FindKey(name.c_str()));
    (void)store_.ReleaseKey();
  }
  EXPECT_TRUE(ui_.messages.empty());
  // Kinds with material take the reference text.
  (void)store_.SelectKey("k0", 0, nullptr, nullptr, nullptr);
  EXPECT_STREQ(store_.KeyMaterial().c_str(), "MATERIAL");
  (void)store_.ReleaseKey();
  EXPECT_FALSE(store_.HasKeyMaterial());
}

TEST_F(KeyStore, UnsupportedOperationsAnswerOne) {
  EXPECT_EQ(store_.SetKey("k", "41", "d", 0), kOk);
  (void)store_.SelectKey("k", 0, nullptr, nullptr, nullptr);
  SecureBytes out;
  for (int op : {2, 5, -1})
    EXPECT_EQ(store_.UseKey(op, 0, "pw", nullptr, 0, out, 0, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
              kErrArgument);
}

TEST_F(KeyStore, WrongPasswordsAreCountedReportedAndBlockTheKey) {
  EXPECT_EQ(store_.SetKey("K1", Hex("Main key").c_str(), "d", 0), kOk);
  EXPECT_EQ(store_.SetKey("card", "43", "d", 2), kOk);
  ASSERT_EQ(store_.SelectKey("K1", 0, nullptr, nullptr, nullptr), kOk);
  for (int i = 1; i <= 3; ++i) store_.ReportError(kErrBadPassword, 0);
  ASSERT_EQ(page_.events.size(), 3u);
  EXPECT_EQ(page_.events[0].reserved, "");
  EXPECT_EQ(page_.events[0].name, "K1");
  EXPECT_EQ(page_.events[0].label, "Main key");
  EXPECT_EQ(page_.events[0].count, 1);
  EXPECT_EQ(page_.events[2].count, 3);
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{571, 571, 571}));
  EXPECT_EQ(ui_.messages[0].text, "Incorrect password or inappropriate file with a key has been indicated.");
  EXPECT_EQ(ui_.messages[0].icon, MsgIcon::kError);

  // The fourth use is refused before any password is asked.
  ui_.messages.clear();
  static int asked;
  asked = 0;
  auto cb = [](int, const char*, char*, std::size_t) { ++asked; return 1; };
  SecureBytes out;
  EXPECT_EQ(store_.UseKey(3, 1, nullptr, reinterpret_cast<const unsigned char*>("x"), 1, out, 0,
                          nullptr, nullptr, cb, nullptr, nullptr),
            kErrKeyBlocked);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ui_.MessageIds(), (std::vector<int>{556}));

  // A success resets the count; selecting does not.
  (void)store_.SelectKey("K1", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(store_.FindKey("K1")->failures, 3);
  store_.ReportError(kOk, 0);
  EXPECT_EQ(store_.FindKey("K1")->failures, 3);
  store_.ReportError(kOk, 1);
  EXPECT_EQ(store_.FindKey("K1")->failures, 0);

  // A card key is never blocked by the count.
  (void)store_.SelectKey("card", 0, nullptr, nullptr, nullptr);
  store_.FindKey("card")->failures = 5;
  EXPECT_FALSE(store_.FindKey("card")->Blocked());
}

TEST_F(KeyStore, ReportErrorMessagesByCode) {
  struct Case { int code; int text; };
  const Case cases[] = {{48, 678}, {93, 678}, {94, 678}, {95, 678}, {53, 680}, {54, 258},
                        {56, 249}, {57, 255}, {133, 682}, {134, 684}, {82, 0},  {64, 0},
                        {1, 0},    {8, 0}};
  for (const Case& c : cases) {
    ui_.messages.clear();
    store_.ReportError(c.code, 0);
    if (c.text) {
      ASSERT_EQ(ui_.messages.size(), 1u) << c.code;
      EXPECT_EQ(ui_.messages[0].textId, c.text);
      EXPECT_EQ(ui_.messages[0].text, LoadText(c.text));
      EXPECT_EQ(ui_.messages[0].caption, LoadText(228));
    } else {
      EXPECT_TRUE(ui_.messages.empty()) << c.code;
    }
  }
  EXPECT_TRUE(page_.events.empty());
}

TEST_F(KeyStore, PasswordPromptAndConsentCancelGiveEight) {
  EXPECT_EQ(store_.SetKey("soft", "4C", "d", 0), kOk);
  EXPECT_EQ(store_.SetKey("store", "53", "CERT", 3), kOk);
  SecureBytes out;
  const unsigned char data[] = "order";
  static std::string seenLabel;
  auto cancel = [](int, const char* label, char*, std::size_t) { seenLabel = label; return 2; };
  (void)store_.SelectKey("soft", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(store_.UseKey(3, 1, nullptr, data, 5, out, 0, nullptr, nullptr, cancel,
                          nullptr, nullptr),
            kErrCancelled);
  EXPECT_EQ(seenLabel, "L");

  // A store key asks for legal consent before a signature; Cancel stops it.
  (void)store_.SelectKey("store", 0, nullptr, nullptr, nullptr);
  ui_.answers.push_back(kIdCancel);
  EXPECT_EQ(store_.UseKey(3, 1, nullptr, data, 5, out, 0, nullptr, nullptr, cancel,
                          nullptr, nullptr),
            kErrCancelled);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].textId, 351);
  EXPECT_EQ(ui_.messages[0].buttons, MsgButtons::kOkCancel);
}

TEST_F(KeyStore, RememberedPasswordIsUsedAndForgotten) {
  store_.RememberPassword("secret");
  EXPECT_TRUE(store_.HasKeptPassword());
  store_.ForgetPassword();
  EXPECT_FALSE(store_.HasKeptPassword());
}

TEST_F(KeyStore, KeyLocationsRoundTripAsHex) {
  EXPECT_EQ(store_.SetKeyLocation("k", "a"), kOk);
  std::string hex;
  EXPECT_EQ(store_.GetKeyLocation("k", hex), kOk);
  EXPECT_EQ(hex, "6100");
  EXPECT_EQ(store_.GetKeyLocation("missing", hex), kErrRegistryRead);

  ui_.files.push_back(std::string("a"));
  EXPECT_EQ(store_.ChangeKeyLocation("k", hex), kOk);
  EXPECT_EQ(hex, "61");
  ui_.files.push_back(std::nullopt);
  EXPECT_EQ(store_.ChangeKeyLocation("k", hex), kErrCancelled);

  // A path that does not fit the 260-byte location buffer cannot be read back.
  std::string longPath(300, 'p');
  EXPECT_EQ(store_.SetKeyLocation("long", longPath.c_str()), kOk);
  EXPECT_EQ(store_.GetKeyLocation("long", hex), kErrRegistryRead);
}

TEST_F(KeyStore, KeyFileIsAskedForRememberedAndForgottenOnBadData) {
  quenta_test::WriteFile(home_.File("mykey.prv"), "FILE CONTENT");
  EXPECT_EQ(store_.SetKey("fk", Hex("mykey").c_str(), "DIGEST", 1), kOk);

  // No remembered path: warn, ask with the open-file dialog.
  ui_.files.push_back(home_.File("mykey.prv"));
  EXPECT_EQ(store_.SelectKey("fk", 0, nullptr, nullptr, nullptr), kOk);
  EXPECT_STREQ(store_.KeyMaterial().c_str(), Hex("FILE CONTENT").c_str());
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].textId, 553);
  EXPECT_EQ(ui_.messages[0].icon, MsgIcon::kWarning);
  EXPECT_EQ(ui_.messages[0].caption, "");
  EXPECT_NE(ui_.messages[0].text.find("(plik mykey.prv)"), std::string::npos);
  ASSERT_EQ(ui_.fileRequests.size(), 1u);
  EXPECT_EQ(ui_.fileRequests[0].defaultExtension, "prv");
  EXPECT_EQ(ui_.fileRequests[0].initialName, "mykey");
  EXPECT_EQ(ui_.fileRequests[0].filter,
            LoadText(339) + " (*.prv)|*.prv|" + LoadText(342) + " (*.*)|*.*||");

  // The chosen path is stored when the key is released, and used next time.
  std::string hex;
  EXPECT_EQ(store_.GetKeyLocation("fk", hex), kErrRegistryRead);
  (void)store_.ReleaseKey();
  EXPECT_EQ(store_.GetKeyLocation("fk", hex), kOk);
  ui_.messages.clear();
  EXPECT_EQ(store_.SelectKey("fk", 0, nullptr, nullptr, nullptr), kOk);
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(ui_.fileRequests.size(), 1u);

  // A file holding another key or bad data makes the next use ask again.
  for (int code : {36, 40}) {
    EXPECT_EQ(store_.SetKeyLocation("fk", home_.File("mykey.prv").c_str()), kOk);
    store_.ReportError(code, 1);
    EXPECT_EQ(store_.GetKeyLocation("fk", hex), kOk);
    EXPECT_EQ(hex, "00") << code;
  }
  // An unreadable PKCS#8 file has been named to the user already and its
  // place is kept (see PresentButUnreadablePkcs8File).
  EXPECT_EQ(store_.SetKeyLocation("fk", home_.File("mykey.prv").c_str()), kOk);
  store_.ReportError(kErrPkcs8Parse, 1);
  EXPECT_EQ(store_.GetKeyLocation("fk", hex), kOk);
  EXPECT_EQ(hex, Hex(home_.File("mykey.prv")) + "00");
  EXPECT_EQ(store_.SetKeyLocation("fk", ""), kOk);
  (void)store_.ReleaseKey();

  // Cancel at the file dialog gives 8; a missing file 18.
  ui_.files.push_back(std::nullopt);
  EXPECT_EQ(store_.SelectKey("fk", 0, nullptr, nullptr, nullptr), kErrCancelled);
  (void)store_.ReleaseKey();
  ui_.files.push_back(home_.File("nope.prv"));
  EXPECT_EQ(store_.SelectKey("fk", 0, nullptr, nullptr, nullptr), kErrKeyFileOpen);
  (void)store_.ReleaseKey();
}

// A PKCS#8 key file that is there but holds no encrypted key is named as
// such (not as missing), the user may choose another file, and the
// remembered place is kept unless a readable file replaces it.
TEST_F(KeyStore, PresentButUnreadablePkcs8File) {
  quenta_test::WriteFile(home_.File("garbage.der"), "this is no key at all\n");
  TempDir keys;
  ASSERT_EQ(quenta_test::RunCommand("openssl genrsa -out " + keys.File("k.pem") +
                                    " 1024 2>/dev/null && openssl pkcs8 -topk8 -v2 aes-256-cbc -in " +
                                    keys.File("k.pem") + " -passout pass:pw -out " +
                                    keys.File("k.p8.pem") + " 2>/dev/null"),
            0);
  ASSERT_EQ(store_.SetKey("p8", Hex("Bank key").c_str(), "ABCD", 8), kOk);
  const std::string garbage = home_.File("garbage.der");
  ASSERT_EQ(store_.SetKeyLocation("p8", garbage.c_str()), kOk);
  std::string hex;

  // Declined: 98, one message naming the file, the place kept.
  ui_.files.push_back(std::nullopt);
  EXPECT_EQ(store_.SelectKey("p8", 0, nullptr, nullptr, nullptr), kErrPkcs8Parse);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].textId, kTextKeyFileUnreadable);
  EXPECT_EQ(ui_.messages[0].text, LoadText(kTextKeyFileUnreadable) + "\n\n" + garbage);
  EXPECT_EQ(ui_.messages[0].icon, MsgIcon::kWarning);
  EXPECT_EQ(ui_.messages[0].caption, LoadText(kTextMessageTitle));
  ASSERT_EQ(ui_.fileRequests.size(), 1u);
  EXPECT_EQ(ui_.fileRequests[0].defaultExtension, "der");
  EXPECT_FALSE(store_.HasKeyMaterial());
  (void)store_.ReleaseKey();
  EXPECT_EQ(store_.GetKeyLocation("p8", hex), kOk);
  EXPECT_EQ(hex, Hex(garbage) + "00");

  // Another unreadable file is named too; then a readable PEM file is taken
  // and replaces the place at release.
  ui_.messages.clear();
  ui_.files.push_back(home_.File("garbage.der"));
  ui_.files.push_back(keys.File("k.p8.pem"));
  EXPECT_EQ(store_.SelectKey("p8", 0, nullptr, nullptr, nullptr), kOk);
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[1].textId, kTextKeyFileUnreadable);
  EXPECT_STREQ(store_.KeyMaterial().c_str(), Hex(quenta_test::ReadFile(keys.File("k.p8.pem"))).c_str());
  (void)store_.ReleaseKey();
  EXPECT_EQ(store_.GetKeyLocation("p8", hex), kOk);
  EXPECT_EQ(hex, Hex(keys.File("k.p8.pem")) + "00");

  // Unreadable choices end after three file dialogs, whoever answers them.
  EXPECT_EQ(store_.SetKeyLocation("p8", garbage.c_str()), kOk);
  ui_.messages.clear();
  ui_.fileRequests.clear();
  for (int i = 0; i < 5; ++i) ui_.files.push_back(garbage);
  EXPECT_EQ(store_.SelectKey("p8", 0, nullptr, nullptr, nullptr), kErrPkcs8Parse);
  EXPECT_EQ(ui_.fileRequests.size(), 3u);
  EXPECT_EQ(ui_.messages.size(), 4u);  // the remembered file and three choices
  ui_.files.clear();
  (void)store_.ReleaseKey();
  EXPECT_EQ(store_.GetKeyLocation("p8", hex), kOk);
  EXPECT_EQ(hex, Hex(garbage) + "00");

  // A file that is not there is still "not found", and a path outside
  // Windows-1250 is shown with question marks.
  ui_.messages.clear();
  EXPECT_EQ(store_.SetKeyLocation("p8", home_.File("absent.der").c_str()), kOk);
  const std::string odd = home_.File("\u65e5-key.der");
  quenta_test::WriteFile(odd, "junk");
  ui_.files.push_back(odd);
  ui_.files.push_back(std::nullopt);
  EXPECT_EQ(store_.SelectKey("p8", 0, nullptr, nullptr, nullptr), kErrPkcs8Parse);
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[0].textId, kTextKeyFileNotFound);
  EXPECT_EQ(ui_.messages[1].textId, kTextKeyFileUnreadable);
  EXPECT_NE(ui_.messages[1].text.find("/?-key.der"), std::string::npos) << ui_.messages[1].text;
  (void)store_.ReleaseKey();
  EXPECT_EQ(store_.GetKeyLocation("p8", hex), kOk);
  EXPECT_EQ(hex, Hex(home_.File("absent.der")) + "00");

  // A long path is broken after a '/' so that the message box, which
  // breaks lines at spaces only, can show it whole.
  const std::string folder = home_.File("klucze_bankowe_firmy_handlowej/norvale_bank_2026");
  ASSERT_EQ(quenta_test::RunCommand("mkdir -p " + folder), 0);
  const std::string longPath = folder + "/private_key_podpis_zlecen_firmowych.der";
  quenta_test::WriteFile(longPath, "junk");
  EXPECT_EQ(store_.SetKeyLocation("p8", longPath.c_str()), kOk);
  ui_.messages.clear();
  EXPECT_EQ(store_.SelectKey("p8", 0, nullptr, nullptr, nullptr), kErrPkcs8Parse);
  ASSERT_EQ(ui_.messages.size(), 1u);
  const std::string shown = ui_.messages[0].text.substr(LoadText(kTextKeyFileUnreadable).size() + 2);
  std::string joined;
  std::size_t lines = 0;
  for (std::size_t start = 0; start <= shown.size(); ++lines) {
    std::size_t end = shown.find('\n', start);
    if (end == std::string::npos) end = shown.size();
    const std::string line = shown.substr(start, end - start);
    EXPECT_LE(line.size(), 60u + 40u) << line;
    if (end < shown.size()) {
      EXPECT_EQ(line.back(), '/') << line;
    }
    joined += line;
    start = end + 1;
  }
  EXPECT_EQ(joined, longPath);
  EXPECT_GE(lines, 2u);
  (void)store_.ReleaseKey();
}

TEST_F(KeyStore, ReadKeyFileCodes) {
  SecureText hex;
  EXPECT_EQ(store_.ReadKeyFile(nullptr, hex), kErrArgument);
  EXPECT_EQ(store_.ReadKeyFile("", hex), kErrArgument);
  EXPECT_EQ(store_.ReadKeyFile(home_.File("absent").c_str(), hex), kErrKeyFileOpen);
  EXPECT_EQ(store_.ReadKeyFile(home_.path().c_str(), hex), kErrKeyFileOpen);  // a directory
  quenta_test::WriteFile(home_.File("bin"), std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(store_.ReadKeyFile(home_.File("bin").c_str(), hex), kOk);
  EXPECT_STREQ(hex.c_str(), "0001FF");

  // A link to a key file is followed; a FIFO is refused without waiting
  // for a writer; the size limit holds to the byte.
  ASSERT_EQ(::symlink(home_.File("bin").c_str(), home_.File("link").c_str()), 0);
  EXPECT_EQ(store_.ReadKeyFile(home_.File("link").c_str(), hex), kOk);
  EXPECT_STREQ(hex.c_str(), "0001FF");
  ASSERT_EQ(::mkfifo(home_.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(store_.ReadKeyFile(home_.File("fifo").c_str(), hex), kErrKeyFileOpen);
  const std::string limit = home_.File("limit");
  quenta_test::WriteFile(limit, "");
  ASSERT_EQ(::truncate(limit.c_str(), static_cast<off_t>(CKeysStorage::kMaxKeyFileSize)), 0);
  EXPECT_EQ(store_.ReadKeyFile(limit.c_str(), hex), kOk);
  EXPECT_EQ(hex.size(), 2 * CKeysStorage::kMaxKeyFileSize);
  ASSERT_EQ(::truncate(limit.c_str(), static_cast<off_t>(CKeysStorage::kMaxKeyFileSize + 1)), 0);
  EXPECT_EQ(store_.ReadKeyFile(limit.c_str(), hex), kErrKeyFileRead);
}

TEST_F(KeyStore, DescribeKeyUsesKindNames) {
  EXPECT_EQ(store_.SetKey("a", Hex("Lab").c_str(), "d", 0), kOk);
  EXPECT_EQ(store_.SetKey("b", Hex("Lab").c_str(), "d", 7), kOk);
  EXPECT_EQ(store_.DescribeKey(*store_.FindKey("a")), "Lab (Bank`s repository)");
  EXPECT_EQ(store_.DescribeKey(*store_.FindKey("b")), "Lab (7)");
}

}  // namespace
