// Encrypted PKCS#8 key files (kind 8) through the real sign dialog: the
// forms the openssl tool writes, PEM and DER, sign and the signature
// verifies; a file that is there but holds no key gets its own message and
// the choice of another file, not the "not found" message, and its place
// stays remembered until a readable file replaces it.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <string>

#include "base/result_codes.h"
#include "base/texts.h"
#include "engine/base_rsa.h"
#include "signing/sign_dlg.h"
#include "tests/gui/sign_window.h"
#include "tests/unit/sign_test_support.h"

namespace {

using namespace quenta;
using quenta_gui::Pump;
using quenta_test::ToHex;

using D = CSignDlg;

const char kOrder[] = "_ZLECENIE_|1:Rachunek:12 1020 3040 0000 5602 0123 4567|2:Kwota:99,00|";

class SignKeyFileWindow : public quenta_gui::SignWindowTest {
 protected:
  void SetUp() override {
    SignWindowTest::SetUp();
    if (IsSkipped()) return;
    ui_.answerFileDialogs = true;
    engine_.SetSignDialogType(1);
    // The key's PKCS#8 digest, the reference the page passes for kind 8.
    BIO* bio = BIO_new_file(key_.pem.c_str(), "r");
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(pkey, nullptr);
    digest_ = CBaseRSA::Pkcs8Digest(pkey);
    EVP_PKEY_free(pkey);
    ASSERT_EQ(engine_.SetKey("K8", ToHex("Klucz banku").c_str(), digest_.c_str(), 8), kOk);
  }

  // The key as the openssl tool writes an encrypted PKCS#8 file.
  std::string Pkcs8File(const std::string& name, const std::string& outform) {
    const std::string path = keys_.File(name);
    EXPECT_EQ(quenta_test::RunCommand("openssl pkcs8 -topk8 -v2 aes-256-cbc -in " + key_.pem +
                                      " -passout pass:" + quenta_test::kSignKeyPassword +
                                      outform + " -out " + path + " 2>/dev/null"),
              0);
    return path;
  }

  // Types the password and presses the sign button once per round.
  void TypeAndSign(int rounds) {
    WhenOpen(D::kResourceId, [this, rounds](WxDialogView& v) {
      for (int round = 0; round < rounds && v.IsShown(); ++round) {
        TypeInto(v, D::kIdPassword, quenta_test::kSignKeyPassword);
        const std::size_t before = ui_.fileRequests.size();
        ClickControl(v, kIdcOk);
        Pump([&] { return !v.IsShown() || ui_.fileRequests.size() > before; });
      }
      if (v.IsShown()) ClickControl(v, kIdcCancel);
    });
  }

  int Sign(std::string* signature) {
    std::string used, names;
    return engine_.Sign("|K8|", "K8", ToHex(kOrder).c_str(), 1, signature, &used, &names);
  }

  std::string Location() {
    std::string hex;
    EXPECT_EQ(engine_.GetKeyLocation("K8", hex), kOk);
    return quenta_test::Unhex(hex.substr(0, hex.size() - 2));  // without the terminating zero
  }

  std::string digest_;
};

TEST_F(SignKeyFileWindow, PemAndDerFilesFromTheOpensslToolSign) {
  struct Form {
    const char* name;
    std::string file;
  } forms[] = {
      {"PEM", Pkcs8File("private_key.pem", "")},
      {"DER", Pkcs8File("private_key.der", " -outform DER")},
  };
  ASSERT_EQ(quenta_test::ReadFile(forms[0].file).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0),
            0u);
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(engine_.SetKeyLocation("K8", f.file.c_str()), kOk);
    ui_.messages.clear();
    TypeAndSign(1);
    std::string signature;
    ASSERT_EQ(Sign(&signature), kOk);
    EXPECT_TRUE(quenta_test::VerifiesWith(key_.pub, "sha256", kOrder, quenta_test::Unhex(signature),
                                          work_.path()));
    EXPECT_TRUE(ui_.messages.empty());
    EXPECT_TRUE(ui_.fileRequests.empty());
    EXPECT_EQ(Location(), f.file);
  }
}

TEST_F(SignKeyFileWindow, PresentButGarbageFileIsNamedAndItsPlaceKept) {
  const std::string garbage = keys_.File("private_key.der");
  quenta_test::WriteFile(garbage, "<html>404 - this is not a key</html>\n");
  ASSERT_EQ(engine_.SetKeyLocation("K8", garbage.c_str()), kOk);

  // The user declines to choose another file: the dialog stays open, no
  // "not found" message, no loop; the place stays.
  TypeAndSign(1);
  std::string signature;
  EXPECT_EQ(Sign(&signature), kErrCancelled);
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{kTextKeyFileUnreadable});
  EXPECT_EQ(ui_.fileRequests.size(), 1u);
  EXPECT_NE(ui_.messages[0].text.find(garbage), std::string::npos);
  EXPECT_EQ(Location(), garbage);

  // Next time the user chooses the right file: it signs, and its place is
  // remembered instead.
  const std::string pem = Pkcs8File("private_key.pem", "");
  ui_.messages.clear();
  ui_.fileRequests.clear();
  ui_.files = {pem};
  TypeAndSign(1);
  ASSERT_EQ(Sign(&signature), kOk);
  EXPECT_TRUE(quenta_test::VerifiesWith(key_.pub, "sha256", kOrder, quenta_test::Unhex(signature),
                                        work_.path()));
  EXPECT_EQ(ui_.MessageIds(), std::vector<int>{kTextKeyFileUnreadable});
  EXPECT_EQ(ui_.fileRequests.size(), 1u);
  EXPECT_EQ(Location(), pem);
}

}  // namespace
