// A USB token through the loaded module on Windows, as a bank page uses it:
// SoftHSM2 built for Windows is the PKCS#11 module (pkcs11.dll, with its
// version record, named by the machine settings), its token initialised by
// its own softhsm2-util.exe (win32_token.sh), behind a USB token reader of
// the stand-in winscard.dll. The page generates a key on the token in the
// key generation dialog, signs an order with it in the sign dialog, changes
// the PIN, signs again with the new PIN, and removes the keys; the module's
// real windows are answered in Polish with synthesised input, the PIN
// typed. The public key and the signatures are written beside the token;
// the fixture's last step has the openssl tool of the build machine verify
// them. Windows only (run under Wine here).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/npapi/npapi_types.h"
#include "tests/doubles/winscard_control.h"
#include "tests/host/browser_host.h"
#include "tests/module/module_page.h"
#include "tests/module/window_driver.h"
#include "tests/support/test_support.h"

namespace {

using quenta_host::BrowserHost;
using quenta_host::Instance;
using quenta_host::Value;
using quenta_test::ReadFile;
using quenta_test::ToHex;
using quenta_test::Unhex;
using quenta_test::Winscard;
using quenta_test::WriteFile;
using quenta_windows::Answer;
using quenta_windows::Shot;
using quenta_windows::Type;
using quenta_windows::WindowDriver;

// Window titles in Polish (SetLanguage(0)).
constexpr char kKeyGeneration[] = "Generacja klucza";
constexpr char kEnterPin[] = "Podaj PIN";
constexpr char kSignOrder[] = "Podpisz dyspozycję";
constexpr char kChangePin[] = "Zmień PIN";
constexpr char kRemoveKeys[] = "Usuwanie kluczy";

// What win32_token.sh initialised the token with.
constexpr char kPin[] = "1234";
constexpr char kNewPin[] = "4321";
// An answer-to-reset the machine settings list as a USB token's.
constexpr char kTokenAtr[] = "3BFF9600008131FE4380318065B0846566FB12017882900085";
// The key's name in Windows-1250 ("Firmowy główny").
const std::string kKeyName = "Firmowy g\xB3\xF3wny";
const std::string kOrder =
    "_ZLECENIE_|1:Kwota:1 250,00 PLN|2:Odbiorca:Jan Kowalski|3:Tytu\xB3:Faktura 7/2026|";

bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

std::string Work(const std::string& name) {
  return std::string(QUENTA_BINARY_DIR) + "/wine-token/" + name;
}

// A path of the build machine as Windows programs under Wine reach it.
std::string OnDriveZ(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

std::string Line(const std::string& file) {
  std::string text = ReadFile(file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class Win32Token : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display for the windows (run under xvfb-run)";
    reader_ = Line(Work("reader.txt"));
    ASSERT_FALSE(reader_.empty()) << "no token from the fixture in " << Work("reader.txt");
    // SoftHSM2 finds its store through this; the module is loaded in this
    // process, which shares the C runtime's environment with it.
    ASSERT_EQ(::_putenv_s("SOFTHSM2_CONF", OnDriveZ(Work("softhsm2.conf")).c_str()), 0);
    winscard_.AddReader(reader_.c_str(), kTokenAtr);
    settings_.SetComponents("GemPCKey USB=1\nGemPCTwin USB=1\nPKCS11 Module=" +
                            OnDriveZ(Line(Work("module.txt"))) + "\nTokens[]=" + kTokenAtr +
                            "\n");
    ASSERT_NO_FATAL_FAILURE(quenta_test::OpenModulePage(host_, page_));
    ASSERT_EQ(Call("SetLanguage", {0}), "");
  }
  void TearDown() override {
    page_.reset();
    host_.reset();
  }

  std::string Call(const std::string& method, const std::vector<Value>& args,
                   std::vector<Answer> answers = {}) {
    WindowDriver driver(std::move(answers), "wine_token_failure.png");
    auto r = page_->Invoke(method, args);
    const std::string error = driver.CallReturned();
    EXPECT_EQ(error, "") << method;
    EXPECT_TRUE(r.ok) << method;
    return r.result.is_string() ? r.result.as_string() : std::string();
  }

  // Signs the order with the token key, the PIN typed in the sign dialog;
  // the signature's bytes, or empty when the answer is not a signature.
  std::string SignWith(const std::string& pin, const std::string& shot) {
    std::vector<std::string> actions = {Type(pin)};
    if (!shot.empty()) actions.push_back(Shot(shot));
    actions.push_back("key Return");
    const std::string answer =
        Call("Sign", {"|K1|", "K1", ToHex(kOrder)}, {{kSignOrder, actions}});
    const std::string prefix = "0|K1|";
    EXPECT_EQ(answer.rfind(prefix, 0), 0u) << answer;
    return answer.rfind(prefix, 0) == 0 ? Unhex(answer.substr(prefix.size())) : std::string();
  }

  Winscard winscard_;
  quenta_test::ModuleSettings settings_;
  std::string reader_;
  std::unique_ptr<BrowserHost> host_;
  std::unique_ptr<Instance> page_;
};

TEST_F(Win32Token, GenerateSignChangePinAndRemoveTheKeys) {
  // The key generation dialog: the key's name, then the PIN.
  const std::string generated =
      Call("GenerateKey", {"|1|"},
           {{kKeyGeneration, {Type("Firmowy g\xC5\x82\xC3\xB3wny"), Shot("token_key_generation_wine"),
                              "key Return"}, false},
            {kEnterPin, {Type(kPin), "key Return"}}});
  // "0|name|kind|software|public|keyid"
  std::vector<std::string> fields;
  std::istringstream in(generated);
  for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
  ASSERT_EQ(fields.size(), 6u) << generated;
  EXPECT_EQ(fields[0], "0");
  EXPECT_EQ(fields[1], ToHex(kKeyName));
  EXPECT_EQ(fields[2], "11");
  EXPECT_EQ(fields[3], "NULL");
  ASSERT_EQ(fields[5].size(), 40u);
  WriteFile(Work("public.hex"), fields[4]);

  ASSERT_EQ(Call("SetKey", {"K1", fields[1], fields[5], 11}), "0");
  ASSERT_EQ(Call("SetSignDialogType", {2}), "0");  // the PIN row
  WriteFile(Work("order.bin"), kOrder);
  WriteFile(Work("token.sig"), SignWith(kPin, "token_sign_dialog_wine"));

  // The PIN changed in the PIN dialog: the current one, the new one twice.
  EXPECT_EQ(Call("ChangePIN", {},
                 {{kChangePin,
                   {Type(kPin), "key Tab", Type(kNewPin), "key Tab", Type(kNewPin),
                    Shot("token_change_pin_wine"), "key Return"}}}),
            "0");
  WriteFile(Work("token-new-pin.sig"), SignWith(kNewPin, ""));

  // The key pair removed: the PIN, then the first row picked and the
  // removal confirmed. The page learns which of its keys went.
  EXPECT_EQ(Call("RemoveKeysFromUSBToken", {},
                 {{kEnterPin, {Type(kNewPin), "key Return"}},
                  {kRemoveKeys, {"key Down", Shot("token_remove_keys_wine"), "key Return"}}}),
            "0|K1");
  // Nothing is left to remove.
  EXPECT_EQ(Call("RemoveKeysFromUSBToken", {}, {{kEnterPin, {Type(kNewPin), "key Return"}}}),
            "800");
}

}  // namespace
