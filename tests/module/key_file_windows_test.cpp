// Encrypted PKCS#8 key files (kind 8) as a page uses them through the
// loaded module, with the module's real windows answered on the X display:
// the PEM and DER files the openssl tool writes sign an order whose
// signature the openssl tool verifies, and a file that is there but holds
// no key leads to its own message and the file dialog once, instead of the
// "not found" message and a loop, and keeps its remembered place.
#include <gtest/gtest.h>

#include <cctype>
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
using namespace quenta_test;
using namespace std::string_literals;
using quenta_windows::Answer;
using quenta_windows::Quiet;
using quenta_windows::Type;
using quenta_windows::WindowDriver;

// Window titles in English (SetLanguage(1)). The "not found" message has
// none; the unreadable file's has the title of the module's messages.
constexpr char kSignOrder[] = "Sign order";
constexpr char kChooseFile[] = "Select a file";
constexpr char kMessage[] = "Quenta Sign";
constexpr char kPassword[] = "key-pass";
const std::string kOrder = "_ZLECENIE_|1:Amount:1 250,00 PLN|2:Payee:Jan Kowalski|";

class KeyFileWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (!Quiet("xdotool version")) GTEST_SKIP() << "no xdotool";
    setenv("NO_AT_BRIDGE", "1", 0);
    RunCommand("mkdir -p '" + std::string(QUENTA_BINARY_DIR) + "/screenshots'");
    RunCommand("mkdir -p '" + machine_.path() + "/norvale/smartcard'");
    WriteFile(machine_.path() + "/norvale/smartcard/components.conf", "GemPCTwin USB=1\n");

    key_ = work_.File("key.pem");
    pub_ = work_.File("key.pub");
    ASSERT_TRUE(Quiet("openssl genrsa -out " + key_ + " 2048"));
    ASSERT_TRUE(Quiet("openssl rsa -in " + key_ + " -pubout -out " + pub_));
    // The PKCS#8 digest the page passes: SHA-1 of a zero byte, the
    // modulus and the exponent (65537).
    std::string modulus;
    ASSERT_EQ(RunCommand("openssl rsa -in " + key_ + " -noout -modulus 2>/dev/null", &modulus), 0);
    modulus = modulus.substr(modulus.find('=') + 1, 512);
    WriteFile(work_.File("digest.in"), std::string(1, '\0') + Unhex(modulus) + "\x01\x00\x01"s);
    std::string sha1;
    ASSERT_EQ(RunCommand("openssl dgst -sha1 -r " + work_.File("digest.in"), &sha1), 0);
    digest_ = sha1.substr(0, 40);
    for (char& c : digest_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    ASSERT_NO_FATAL_FAILURE(quenta_test::OpenModulePage(host_, page_));
    ASSERT_EQ(Call("SetLanguage", {1}), "");
    ASSERT_EQ(Call("SetKey", {"K8", ToHex("Bank key"), digest_, 8}), "0");
    ASSERT_EQ(Call("SetSignDialogType", {2}), "0");  // the password row
  }
  void TearDown() override {
    page_.reset();
    host_.reset();
  }

  std::string Call(const std::string& method, const std::vector<Value>& args,
                   std::vector<Answer> answers = {}) {
    WindowDriver driver(std::move(answers), "key_file_windows_failure.png");
    auto r = page_->Invoke(method, args);
    const std::string error = driver.CallReturned();
    EXPECT_EQ(error, "") << method;
    EXPECT_TRUE(r.ok) << method;
    return r.result.is_string() ? r.result.as_string() : std::string();
  }

  std::string Pkcs8File(const std::string& name, const std::string& outform) {
    const std::string path = work_.File(name);
    EXPECT_TRUE(Quiet("openssl pkcs8 -topk8 -v2 aes-256-cbc -in " + key_ + " -passout pass:" +
                      kPassword + outform + " -out " + path));
    return path;
  }

  // Sign's answer "0|K8|signature" checked with the openssl tool.
  void ExpectVerifyingSignature(const std::string& answer) {
    const std::string prefix = "0|K8|";
    ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
    WriteFile(work_.File("order"), kOrder);
    WriteFile(work_.File("order.sig"), Unhex(answer.substr(prefix.size())));
    EXPECT_TRUE(Quiet("openssl dgst -sha256 -verify " + pub_ + " -signature " +
                      work_.File("order.sig") + " " + work_.File("order")));
  }

  std::string Location() {
    const std::string answer = Call("GetKeyLocation", {"K8"});
    if (answer.rfind("0|", 0) != 0) return answer;
    const std::string hex = answer.substr(2);
    return Unhex(hex.substr(0, hex.size() - 2));  // without the terminating zero
  }

  TempDir work_, machine_;
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", work_.path()};
  ScopedEnv machineEnv_{"XDG_CONFIG_DIRS", machine_.path()};
  std::string key_, pub_, digest_;
  std::unique_ptr<BrowserHost> host_;
  std::unique_ptr<Instance> page_;
};

TEST_F(KeyFileWindows, PemAndDerFilesFromTheOpensslToolSign) {
  for (const std::string& file :
       {Pkcs8File("private_key.pem", ""), Pkcs8File("private_key.der", " -outform DER")}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(Call("SetKeyLocation", {"K8", ToHex(file)}), "0");
    ExpectVerifyingSignature(Call("Sign", {"|K8|", "K8", ToHex(kOrder)},
                                  {{kSignOrder, {Type(kPassword), "key Return"}}}));
    EXPECT_EQ(Location(), file);
  }
}

TEST_F(KeyFileWindows, PresentButGarbageFileIsNamedOnceAndItsPlaceKept) {
  const std::string garbage = work_.File("private_key.der");
  WriteFile(garbage, "<html>404 - this is not a key</html>\n");
  ASSERT_EQ(Call("SetKeyLocation", {"K8", ToHex(garbage)}), "0");
  // Its own message (the "not found" one has no title), the file dialog
  // once, declined; the sign dialog stays open and is cancelled.
  EXPECT_EQ(Call("Sign", {"|K8|", "K8", ToHex(kOrder)},
                 {{kSignOrder, {Type(kPassword), "key Return"}, false},
                  {kMessage,
                   {"exec import -window root '" + std::string(QUENTA_BINARY_DIR) +
                        "/screenshots/key_file_unreadable_module.png'",
                    "key Return"}},
                  {kChooseFile, {"key Escape"}},
                  {kSignOrder, {"key Escape"}, true, true}}),
            "8");
  EXPECT_EQ(Location(), garbage);

  // The file put right in its place signs without a question.
  const std::string pem = Pkcs8File("private_key.pem", "");
  ASSERT_EQ(RunCommand("cp " + pem + " " + garbage), 0);
  ExpectVerifyingSignature(Call("Sign", {"|K8|", "K8", ToHex(kOrder)},
                                {{kSignOrder, {Type(kPassword), "key Return"}}}));
  EXPECT_EQ(Location(), garbage);
}

}  // namespace
