// A software key through the loaded module on Windows, as a bank page uses
// it: its location kept in the registry, and orders signed in the module's
// real windows in Polish, the password typed by synthesised input: Sign in
// the sign dialog (SHA-256), Sign2 in the password dialog (SHA-1).
//
// The key comes from the test's fixture (win32_signing.sh: the openssl tool
// makes it, the Windows key tool wraps it); the signatures are written
// beside it, and the fixture's last step has the openssl tool of the build
// machine verify them. Windows only (run under Wine here).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/npapi/npapi_types.h"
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
using quenta_test::WriteFile;
using quenta_windows::Answer;
using quenta_windows::Shot;
using quenta_windows::Type;
using quenta_windows::WindowDriver;

// Window titles in Polish (SetLanguage(0)).
constexpr char kSignOrder[] = "Podpisz dyspozycję";
constexpr char kPassword[] = "Hasło";
// A payment order as banks send it: ISO 8859-2 bytes ("Tytuł").
const std::string kOrder =
    "_ZLECENIE_|1:Kwota:1 250,00 PLN|2:Odbiorca:Jan Kowalski|3:Tytu\xB3:Faktura 7/2026|";

// Wine shows windows on the X display it is given (xvfb-run).
bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

std::string Work(const std::string& name) {
  return std::string(QUENTA_BINARY_DIR) + "/wine-signing/" + name;
}

class Win32Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    keyHex_ = ReadFile(Work("key.hex"));
    while (!keyHex_.empty() && (keyHex_.back() == '\n' || keyHex_.back() == '\r'))
      keyHex_.pop_back();
    ASSERT_FALSE(keyHex_.empty()) << "no wrapped key from the fixture in " << Work("key.hex");
    settings_.SetComponents("GemPCTwin USB=1\n");
    ASSERT_NO_FATAL_FAILURE(quenta_test::OpenModulePage(host_, page_));
    ASSERT_EQ(Call("SetLanguage", {0}), "");
    ASSERT_EQ(Call("SetKey", {"K1", ToHex("Klucz g\xB3\xF3wny"), keyHex_, 0}), "0");
  }
  void TearDown() override {
    page_.reset();
    host_.reset();
  }

  // A page call whose windows the driver answers; "" for a void result.
  std::string Call(const std::string& method, const std::vector<Value>& args,
                   std::vector<Answer> answers = {}) {
    WindowDriver driver(std::move(answers), "wine_signing_failure.png");
    auto r = page_->Invoke(method, args);
    const std::string error = driver.CallReturned();
    EXPECT_EQ(error, "") << method;
    EXPECT_TRUE(r.ok) << method;
    return r.result.is_string() ? r.result.as_string() : std::string();
  }

  std::string keyHex_;
  quenta_test::ModuleSettings settings_;
  std::unique_ptr<BrowserHost> host_;
  std::unique_ptr<Instance> page_;
};

TEST_F(Win32Signing, KeyLocationIsKeptInTheRegistry) {
  const std::string path = "C:\\Klucze\\klucz g\xB3\xF3wny.prv";  // Windows-1250 bytes
  ASSERT_EQ(Call("SetKeyLocation", {"K1", ToHex(path)}), "0");
  EXPECT_EQ(Call("GetKeyLocation", {"K1"}), "0|" + ToHex(path) + "00");

  // A string value named after the key, with its terminating zero.
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, quenta_test::ModuleSettings::kUserKeys, 0, KEY_READ,
                            &key),
            ERROR_SUCCESS);
  char data[1024];
  DWORD size = sizeof data, type = 0;
  const LONG rc =
      ::RegQueryValueExA(key, "K1", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  ::RegCloseKey(key);
  ASSERT_EQ(rc, ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(data, size), path + '\0');

  // A new page of a newly loaded module finds it there.
  page_.reset();
  host_.reset();
  ASSERT_NO_FATAL_FAILURE(quenta_test::OpenModulePage(host_, page_));
  ASSERT_EQ(Call("SetKey", {"K1", ToHex("Klucz"), keyHex_, 0}), "0");
  EXPECT_EQ(Call("GetKeyLocation", {"K1"}), "0|" + ToHex(path) + "00");
}

TEST_F(Win32Signing, SignInTheSignDialog) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display for the windows (run under xvfb-run)";
  ASSERT_EQ(Call("SetSignDialogType", {2}), "0");  // the password row
  const std::string answer =
      Call("Sign", {"|K1|", "K1", ToHex(kOrder)},
           {{kSignOrder, {Type(QUENTA_WINE_KEY_PASSWORD), Shot("sign_dialog_wine"), "key Return"}}});
  const std::string prefix = "0|K1|";
  ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
  const std::string signature = Unhex(answer.substr(prefix.size()));
  EXPECT_EQ(signature.size(), 256u);
  WriteFile(Work("order.bin"), kOrder);
  WriteFile(Work("sign.sig"), signature);
}

TEST_F(Win32Signing, Sign2InThePasswordDialog) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display for the windows (run under xvfb-run)";
  const std::string answer = Call("Sign2", {ToHex(kOrder), "K1"},
                                  {{kPassword, {Type(QUENTA_WINE_KEY_PASSWORD), Shot("password_dialog_wine"), "key Return"}}});
  const std::string prefix = "0|";
  ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
  const std::string signature = Unhex(answer.substr(prefix.size()));
  EXPECT_EQ(signature.size(), 256u);
  WriteFile(Work("order.bin"), kOrder);
  WriteFile(Work("sign2.sig"), signature);
}

}  // namespace
