// A token that was never initialised, as a page meets it through the built
// module: SoftHSM2's free slot (on which SoftHSM refuses a session) behind a
// USB token reader of the scripted PC/SC library. The page initialises it,
// generates a key on it and signs an order with that key; the module's real
// windows are answered on the X display (xvfb-run) the way a person would,
// with xdotool, from a thread of the test while the page's call runs the
// window. The signature is checked with the openssl tool against the public
// key the page was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/npapi/npapi_types.h"
#include "tests/doubles/double_control.h"
#include "tests/doubles/token_test_env.h"
#include "tests/host/browser_host.h"
#include "tests/module/module_page.h"
#include "tests/module/window_driver.h"
#include "tests/support/test_support.h"

namespace {

using quenta_host::BrowserHost;
using quenta_host::Instance;
using quenta_host::Value;
using namespace quenta_test;
using quenta_windows::Answer;
using quenta_windows::Quiet;
using quenta_windows::Type;
using quenta_windows::WindowDriver;

const std::string kPcscDouble =
    std::string(QUENTA_BINARY_DIR) + "/tests/doubles/libquenta_pcsc_double.so";

// Window titles in English (SetLanguage(1)).
constexpr char kInitialisation[] = "Initialization of cryptographic device";  // message 670 too
constexpr char kPrintPuk[] = "Print PUK?";
constexpr char kKeyGeneration[] = "Key generation";
constexpr char kEnterPin[] = "Enter PIN";
constexpr char kSignOrder[] = "Sign order";

constexpr char kNewPin[] = "4321";
constexpr char kNewPuk[] = "87654321";
constexpr char kKeyName[] = "Firmowy";

// The PIN and PUK dialog: the new PIN twice, then the new PUK twice (the
// PIN has the focus; Tab goes on in that order); it asks whether to print
// the PUK sheet before it closes, and the sheet is declined.
std::vector<Answer> Initialisation() {
  return {{kInitialisation,
           {Type(kNewPin), "key Tab", Type(kNewPin), "key Tab", Type(kNewPuk), "key Tab",
            Type(kNewPuk), "key Return"},
           false},
          {kPrintPuk, {"key alt+n"}}};
}

class TokenWindows : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (!Quiet("xdotool version")) GTEST_SKIP() << "no xdotool";
    struct stat st;
    ASSERT_EQ(::stat(kPcscDouble.c_str(), &st), 0) << "the scripted PC/SC library is not built";
    setenv("NO_AT_BRIDGE", "1", 0);
    RunCommand("mkdir -p '" + std::string(QUENTA_BINARY_DIR) + "/screenshots'");

    reader_ = hsm_.SlotWhere(false);
    ASSERT_FALSE(reader_.empty());
    pcsc_ = std::make_unique<PcscDouble>(kPcscDouble);
    pcsc_->AddReader(reader_.c_str(), kTokenAtr);
    settings_.Write({"GemPCKey USB=1", "GemPCTwin USB=1", "PCSC Library=" + kPcscDouble,
                     std::string("PKCS11 Module=") + kSoftHsmModule,
                     std::string("Tokens[]=") + kTokenAtr});
    ASSERT_NO_FATAL_FAILURE(quenta_test::OpenModulePage(host_, page_));
    ASSERT_EQ(Call("SetLanguage", {1}), "");
  }
  void TearDown() override {
    page_.reset();
    host_.reset();
  }

  // A page call, with the windows it opens answered in order.
  std::string Call(const std::string& method, const std::vector<Value>& args,
                   std::vector<Answer> answers = {}) {
    WindowDriver driver(std::move(answers));
    auto r = page_->Invoke(method, args);
    const std::string error = driver.CallReturned();
    EXPECT_EQ(error, "") << method;
    EXPECT_TRUE(r.ok) << method;
    return r.result.is_string() ? r.result.as_string() : std::string();
  }

  // SoftHSM gives an initialised token a slot of its own, described by its
  // serial number: the reader follows the token there.
  void FollowTheToken() {
    reader_ = hsm_.SlotWhere(true);
    ASSERT_FALSE(reader_.empty());
    pcsc_->Reset();
    pcsc_->AddReader(reader_.c_str(), kTokenAtr);
  }

  // The public key record GenerateKey returns (modulus length, modulus,
  // exponent length, exponent; lengths little-endian) as a PEM file.
  std::string PemOfRecord(const std::string& recordHex) {
    const std::string record = Unhex(recordHex);
    if (record.size() < 8) return std::string();
    const auto le32 = [&](std::size_t at) {
      return static_cast<std::size_t>(static_cast<unsigned char>(record[at])) |
             static_cast<std::size_t>(static_cast<unsigned char>(record[at + 1])) << 8 |
             static_cast<std::size_t>(static_cast<unsigned char>(record[at + 2])) << 16 |
             static_cast<std::size_t>(static_cast<unsigned char>(record[at + 3])) << 24;
    };
    const std::size_t n = le32(0);
    if (record.size() < 4 + n + 4) return std::string();
    const std::size_t e = le32(4 + n);
    if (record.size() != 8 + n + e) return std::string();
    const std::string conf = work_.File("pub.cnf"), der = work_.File("pub.der"),
                      pem = work_.File("pub.pem");
    WriteFile(conf, "asn1=SEQUENCE:key\n[key]\nn=INTEGER:0x" + ToHex(record.substr(4, n)) +
                        "\ne=INTEGER:0x" + ToHex(record.substr(8 + n, e)) + "\n");
    if (!Quiet("openssl asn1parse -genconf " + conf + " -out " + der + " -noout") ||
        !Quiet("openssl rsa -RSAPublicKey_in -inform DER -in " + der + " -pubout -out " + pem))
      return std::string();
    return pem;
  }

  TempDir work_;
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", work_.path()};
  MachineSettings settings_;
  SoftHsm hsm_;
  std::string reader_;
  std::unique_ptr<PcscDouble> pcsc_;
  std::unique_ptr<BrowserHost> host_;
  std::unique_ptr<Instance> page_;
};

// With InitializeCard first (true), or straight to key generation, which
// then offers the initialisation itself (message 670) before asking for
// the new PIN (false).
TEST_P(TokenWindows, BlankTokenIsInitialisedAndItsNewKeySignsAnOrder) {
  std::vector<Answer> generation = {{kKeyGeneration, {Type(kKeyName), "key Return"}, false}};
  if (GetParam()) {
    EXPECT_EQ(Call("InitializeCard", {}, Initialisation()), "0|");  // no keys went with it
    // Initialised: the user PIN and the security officer's PIN are the new codes.
    FollowTheToken();
    EXPECT_TRUE(Quiet(std::string("pkcs11-tool --module ") + kSoftHsmModule +
                      " --slot-description '" + reader_ + "' --login --pin " + kNewPin +
                      " --list-objects"));
  } else {
    generation.push_back({kInitialisation, {"key Return"}});  // message 670
    for (const Answer& a : Initialisation()) generation.push_back(a);
  }
  generation.push_back({kEnterPin, {Type(kNewPin), "key Return"}});
  const std::string generated = Call("GenerateKey", {"|1|"}, generation);

  // "0|name|kind|software|public|keyid"
  std::vector<std::string> fields;
  std::istringstream in(generated);
  for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
  ASSERT_EQ(fields.size(), 6u) << generated;
  EXPECT_EQ(fields[0], "0");
  EXPECT_EQ(fields[1], ToHex(kKeyName));
  EXPECT_EQ(fields[2], "11");
  EXPECT_EQ(fields[3], "NULL");
  const std::string pem = PemOfRecord(fields[4]);
  ASSERT_FALSE(pem.empty()) << fields[4];
  const std::string keyId = fields[5];
  ASSERT_EQ(keyId.size(), 40u);

  if (!GetParam()) FollowTheToken();
  EXPECT_EQ(Call("SetKey", {kKeyName, ToHex(kKeyName), keyId, 11}), "0");
  EXPECT_EQ(Call("SetSignDialogType", {2}), "0");
  const std::string order = "_ZLECENIE_|1:Amount:1 250,00 PLN|2:Payee:Jan Kowalski|";
  const std::string signed_ = Call("Sign", {"|" + std::string(kKeyName) + "|", kKeyName, ToHex(order)},
                                   {{kSignOrder, {Type(kNewPin), "key Return"}}});
  const std::string prefix = "0|" + std::string(kKeyName) + "|";
  ASSERT_EQ(signed_.rfind(prefix, 0), 0u) << signed_;
  WriteFile(work_.File("order"), order);
  WriteFile(work_.File("order.sig"), Unhex(signed_.substr(prefix.size())));
  EXPECT_TRUE(Quiet("openssl dgst -sha256 -verify " + pem + " -signature " +
                    work_.File("order.sig") + " " + work_.File("order")));
}

INSTANTIATE_TEST_SUITE_P(Page, TokenWindows, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "InitializeCardFirst"
                                                         : "KeyGenerationInitialises");
                         });

}  // namespace
