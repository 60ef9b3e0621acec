// quenta-keytool, run as a program the way an integrator runs it.
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "engine/base_rsa.h"
#include "base/encoding.h"
#include "tests/support/test_support.h"

#ifndef QUENTA_KEYTOOL_EXE
#define QUENTA_KEYTOOL_EXE QUENTA_BINARY_DIR "/tools/quenta-keytool/quenta-keytool"
#endif

namespace {

using quenta::CBaseRSA;
using quenta_test::ReadFile;
using quenta_test::RunCommand;
using quenta_test::TempDir;
using quenta_test::WriteFile;

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  (void)quenta::HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hex);
  return hex;
}

class KeyTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    key_ = dir_->File("key.pem");
    ASSERT_EQ(RunCommand("openssl genrsa -out " + key_ + " 2048 2>/dev/null"), 0);
    ASSERT_EQ(RunCommand("openssl rsa -in " + key_ + " -noout -modulus 2>/dev/null", &modulus_),
              0);
    BIO* bio = BIO_new_file(key_.c_str(), "r");
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(pkey, nullptr);
    own_ = CBaseRSA::OwnFormatDigest(pkey);
    pkcs8_ = CBaseRSA::Pkcs8Digest(pkey);
    token_ = CBaseRSA::TokenDigest(pkey);
    EVP_PKEY_free(pkey);
  }
  static void TearDownTestSuite() { delete dir_; }

  // Runs the tool with a controlled environment; stderr goes to err.
  int Tool(const std::string& args, std::string* out = nullptr, const std::string& env = "") {
    err.clear();
    std::string errFile = tmp.File("stderr");
    int rc = RunCommand("env -u QUENTA_KEY_PASSWORD " + env + " " QUENTA_KEYTOOL_EXE " " + args +
                            " 2>" + errFile + " </dev/null",
                        out);
    err = ReadFile(errFile);
    return rc;
  }
  std::string Modulus(const std::string& pem) {
    std::string m;
    RunCommand("openssl rsa -in " + pem + " -noout -modulus 2>/dev/null", &m);
    return m;
  }

  static TempDir* dir_;
  static std::string key_, modulus_, own_, pkcs8_, token_;
  TempDir tmp;
  std::string err;
};

TempDir* KeyTool::dir_ = nullptr;
std::string KeyTool::key_, KeyTool::modulus_, KeyTool::own_, KeyTool::pkcs8_, KeyTool::token_;

TEST_F(KeyTool, WrapAndUnwrapWithEachPasswordSource) {
  WriteFile(tmp.File("pw"), "Haslo Banku 9\n");
  struct Source {
    const char* name;
    std::string args;
    std::string env;
  } sources[] = {
      {"--password", "--password 'Haslo Banku 9'", ""},
      {"--password-file", "--password-file " + tmp.File("pw"), ""},
      {"environment", "", "QUENTA_KEY_PASSWORD='Haslo Banku 9'"},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    std::string prv = tmp.File("key.prv"), back = tmp.File("back.pem");
    ASSERT_EQ(Tool("wrap --in " + key_ + " --out " + prv + " " + s.args, nullptr, s.env), 0) << err;
    std::string text = ReadFile(prv);
    EXPECT_EQ(text.rfind("-----BEGIN DATA-----\n", 0), 0u);

    CBaseRSA rsa;
    std::string digest;
    ASSERT_EQ(rsa.LoadOwnFormat(Hex(text).c_str(), "Haslo Banku 9", digest), 0);
    EXPECT_EQ(digest, own_);

    ASSERT_EQ(Tool("unwrap --in " + prv + " --out " + back + " " + s.args, nullptr, s.env), 0)
        << err;
    EXPECT_EQ(ReadFile(back).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(Modulus(back), modulus_);
    struct stat st;
    ASSERT_EQ(stat(back.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(KeyTool, HexFormDerInputAndPkcs1Output) {
  std::string der = tmp.File("key.der");
  ASSERT_EQ(RunCommand("openssl rsa -in " + key_ + " -outform DER -out " + der + " 2>/dev/null"), 0);
  std::string hex;
  ASSERT_EQ(Tool("wrap --in " + der + " --hex --password pw", &hex), 0) << err;
  hex = Trim(hex);
  ASSERT_FALSE(hex.empty());
  for (char c : hex) ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(c)));

  CBaseRSA rsa;
  std::string digest;
  ASSERT_EQ(rsa.LoadOwnFormat(hex.c_str(), "pw", digest), 0);
  EXPECT_EQ(digest, own_);

  std::string pem;
  ASSERT_EQ(Tool("unwrap --hex-in " + hex + " --format pkcs1 --password pw", &pem), 0) << err;
  EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  WriteFile(tmp.File("out.pem"), pem);
  EXPECT_EQ(Modulus(tmp.File("out.pem")), modulus_);
}

TEST_F(KeyTool, DigestOfPlainAndEncryptedKeys) {
  const std::string expected = "own-format digest: " + own_ + "\npkcs8 digest:      " + pkcs8_ +
                               "\ntoken digest:      " + token_ + "\n";
  std::string prv = tmp.File("key.prv");
  ASSERT_EQ(Tool("wrap --in " + key_ + " --out " + prv + " --password pw"), 0) << err;
  ASSERT_EQ(RunCommand("openssl pkcs8 -topk8 -v2 des3 -in " + key_ + " -passout pass:pw -outform DER -out " +
                       tmp.File("key.p8")),
            0);
  ASSERT_EQ(RunCommand("openssl pkcs8 -topk8 -v2 des3 -in " + key_ + " -passout pass:pw -out " +
                       tmp.File("key.p8.pem")),
            0);
  struct Case {
    const char* name;
    std::string args;
  } cases[] = {
      {"plain PEM", "--in " + key_},
      {"own format", "--in " + prv + " --password pw"},
      {"PKCS#8 DER", "--in " + tmp.File("key.p8") + " --password pw"},
      {"PKCS#8 PEM", "--in " + tmp.File("key.p8.pem") + " --password pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Tool("digest " + c.args, &out), 0) << err;
    EXPECT_EQ(out, expected);
  }
}

// The password is read in the locale's encoding and the key wrapped under
// its Windows-1250 form, the bytes the password dialogs hand the engine.
constexpr char kPolishUtf8[] = "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144";
constexpr char kPolish1250[] = "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1";

TEST_F(KeyTool, PolishPasswordIsUsedInTheDialogsEncoding) {
  WriteFile(tmp.File("pw"), std::string(kPolishUtf8) + "\n");
  std::string prv = tmp.File("key.prv");
  ASSERT_EQ(Tool("wrap --in " + key_ + " --out " + prv + " --password-file " + tmp.File("pw"),
                 nullptr, "LC_ALL=C.UTF-8"),
            0)
      << err;
  const std::string hex = Hex(ReadFile(prv));
  CBaseRSA rsa;
  std::string digest;
  EXPECT_EQ(rsa.LoadOwnFormat(hex.c_str(), kPolishUtf8, digest), 9);
  ASSERT_EQ(rsa.LoadOwnFormat(hex.c_str(), kPolish1250, digest), 0);
  EXPECT_EQ(digest, own_);

  // A PKCS#8 file under the Windows-1250 bytes, as the plug-in opens it.
  WriteFile(tmp.File("pw1250"), std::string(kPolish1250) + "\n");
  ASSERT_EQ(RunCommand("openssl pkcs8 -topk8 -v2 aes-256-cbc -in " + key_ + " -passout file:" +
                       tmp.File("pw1250") + " -out " + tmp.File("key.p8")),
            0);

  // Every command and password source, in a UTF-8 locale and in the C
  // locale (where valid UTF-8 is read as UTF-8).
  struct Source {
    const char* name;
    std::string args, env;
  } sources[] = {
      {"--password", std::string("--password '") + kPolishUtf8 + "'", "LC_ALL=C.UTF-8"},
      {"--password-file", "--password-file " + tmp.File("pw"), "LC_ALL=C.UTF-8"},
      {"environment", "", std::string("LC_ALL=C.UTF-8 QUENTA_KEY_PASSWORD='") + kPolishUtf8 + "'"},
      {"C locale", "--password-file " + tmp.File("pw"), "LC_ALL=C"},
      {"LANG alone", "--password-file " + tmp.File("pw"), "LC_ALL= LANG=C.UTF-8"},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    std::string back = tmp.File("back.pem");
    ASSERT_EQ(Tool("unwrap --in " + prv + " --out " + back + " " + s.args, nullptr, s.env), 0) << err;
    EXPECT_EQ(Modulus(back), modulus_);
    std::string out;
    EXPECT_EQ(Tool("digest --in " + prv + " " + s.args, &out, s.env), 0) << err;
    EXPECT_NE(out.find(own_), std::string::npos);
    EXPECT_EQ(Tool("digest --in " + tmp.File("key.p8") + " " + s.args, &out, s.env), 0) << err;
    EXPECT_NE(out.find(pkcs8_), std::string::npos);
  }
}

TEST_F(KeyTool, PasswordCharactersNoDialogCanTypeAreRefused) {
  struct Case {
    const char* name;
    std::string password;  // bytes of the password file
    const char* locale;
    const char* message;
  } cases[] = {
      {"Spanish n with tilde", "ma\u00f1ana", "C.UTF-8", "character 3 of the password has no Windows-1250 form"},
      {"CJK", "\u65e5\u672c", "C.UTF-8", "character 1 of the password has no Windows-1250 form"},
      {"emoji", "key\U0001F511", "C.UTF-8", "character 4 of the password has no Windows-1250 form"},
      {"not UTF-8 in a UTF-8 locale", "has\xB3o", "C.UTF-8", "character 4 of the password is not valid"},
      {"not UTF-8 in the C locale", "has\xB3o", "C", "neither ASCII nor UTF-8"},
      {"no Windows-1250 form in the C locale", "\u00f1", "C", "has no Windows-1250 form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp.File("pw"), c.password + "\n");
    std::string out;
    for (const char* command : {"wrap", "unwrap", "digest"}) {
      EXPECT_EQ(Tool(std::string(command) + " --in " + key_ + " --password-file " + tmp.File("pw"),
                     &out, std::string("LC_ALL=") + c.locale),
                1);
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(err.find(c.password), std::string::npos) << "the password is not echoed";
      EXPECT_TRUE(out.empty());
    }
  }
  // Windows-1250 has the euro sign and the Czech and Hungarian letters.
  WriteFile(tmp.File("pw"), "\u20ac \u0159\u0151\n");
  ASSERT_EQ(Tool("wrap --in " + key_ + " --out " + tmp.File("k.prv") + " --password-file " +
                     tmp.File("pw"), nullptr, "LC_ALL=C.UTF-8"),
            0)
      << err;
  CBaseRSA rsa;
  std::string digest;
  EXPECT_EQ(rsa.LoadOwnFormat(Hex(ReadFile(tmp.File("k.prv"))).c_str(), "\x80 \xF8\xF5", digest), 0);
}

TEST_F(KeyTool, FailuresHaveClearMessagesAndExitCodes) {
  std::string prv = tmp.File("key.prv");
  ASSERT_EQ(Tool("wrap --in " + key_ + " --out " + prv + " --password pw"), 0) << err;
  std::string pub = tmp.File("pub.pem");
  ASSERT_EQ(RunCommand("openssl rsa -in " + key_ + " -pubout -out " + pub + " 2>/dev/null"), 0);
  WriteFile(tmp.File("pw"), "pw\n");

  struct Case {
    const char* name;
    std::string args;
    int exit;
    const char* message;
  } cases[] = {
      {"no command", "", 1, "no command"},
      {"unknown command", "frobnicate", 1, "unknown command"},
      {"unknown option", "wrap --in " + key_ + " --password pw --verbose", 1, "unknown argument"},
      {"option without value", "wrap --in", 1, "needs a value"},
      {"no password", "wrap --in " + key_, 1, "no password"},
      {"empty password", "wrap --in " + key_ + " --password ''", 1, "empty password"},
      {"two password sources", "wrap --in " + key_ + " --password a --password-file " + tmp.File("pw"), 1, "only one"},
      {"hex and out", "wrap --in " + key_ + " --password pw --hex --out x", 1, "cannot be combined"},
      {"missing input", "wrap --in " + tmp.File("absent") + " --password pw", 2, "cannot read"},
      {"missing password file", "wrap --in " + key_ + " --password-file " + tmp.File("absent"), 2, "password file"},
      {"public key only", "wrap --in " + pub + " --password pw", 3, "no unencrypted private key"},
      {"wrong password", "unwrap --in " + prv + " --password nope", 3, "wrong password"},
      {"not own format", "unwrap --in " + key_ + " --password pw", 3, "code 40"},
      {"both inputs", "unwrap --in " + prv + " --hex-in 00 --password pw", 1, "exactly one"},
      {"unknown PEM format", "unwrap --in " + prv + " --password pw --format pkcs12", 1, "unknown --format"},
      {"encrypted key without password", "digest --in " + prv, 3, "give the password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Tool(c.args, &out), c.exit);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos);
  }
}

}  // namespace
