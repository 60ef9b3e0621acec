// The settings helper on the Windows registry: what the engine and the page
// see through it (the same as with configuration files on Linux), and what
// it leaves in the registry (string values with their terminating zero).
// Every test works below a subkey of its own and removes it afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "engine/cfg_reg.h"
#include "engine/toolbox_utils.h"
#include "platform/registry.h"

namespace {

using quenta::CCfgReg;
using quenta::kHkeyCurrentUser;
using quenta::kHkeyLocalMachine;
namespace registry = quenta::registry;

// Takes an explicit byte count so that embedded zeros survive: built from a plain pointer,
// "A\0BC\0\0" would stop at the first zero and become just "A".
std::string S(const char* bytes, std::size_t n) { return std::string(bytes, n); }

class CfgRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together give each test and each concurrent run its own
    // key, for example "...\Run1234-ReadErrorsAnswer509".
    subkey_ = "Software\\Norvale\\QuentaTests\\Run" + std::to_string(::GetCurrentProcessId()) +
              "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Deleting before the test removes anything a run that stopped before TearDown left behind.
    registry::DeleteTree(registry::kCurrentUser, subkey_);
  }
  void TearDown() override {
    registry::DeleteTree(registry::kCurrentUser, subkey_);
    // The parent of the test keys, when no other run is using it.
    ::RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Norvale\\QuentaTests");
  }

  // The value as the registry holds it: type and raw bytes.
  bool Raw(const char* name, DWORD* type, std::string* data) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, subkey_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    // A value bigger than this buffer makes the query fail, and Raw then returns false rather than
    // a truncated value.
    char buffer[16384];
    DWORD size = sizeof buffer;
    const LONG rc = ::RegQueryValueExA(key, name, nullptr, type,
                                       reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    data->assign(buffer, size);
    return true;
  }

  std::string subkey_;
};

TEST_F(CfgRegistryTest, StringValuesRoundTripWithTheirTerminatingZero) {
  const std::string paths[] = {
      "C:\\Klucze\\klucz.prv", "", "a", "\xA5\x9C\xB9 plik.prv",  // Windows-1250 bytes kept
      std::string(CCfgReg::kTextBufferSize - 1, 'p'),               // with its zero: 1024
  };
  {
    // The writer lives in its own block, so the reads below come from a separate CCfgReg and show
    // what reached the registry, not what the writer holds.
    CCfgReg writer(kHkeyCurrentUser, subkey_.c_str());
    for (std::size_t i = 0; i < std::size(paths); ++i)
      ASSERT_EQ(writer.SetParam(("key" + std::to_string(i)).c_str(), paths[i].c_str()), 1);
  }
  CCfgReg reader(kHkeyCurrentUser, subkey_.c_str());
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "key" + std::to_string(i);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(Raw(name.c_str(), &type, &data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Each stored value is the text plus exactly one zero. The empty path is therefore stored as
    // the single byte "\0".
    EXPECT_EQ(data, paths[i] + '\0');
    std::string text;
    EXPECT_EQ(reader.GetText(name.c_str(), text), quenta::kOk);
    EXPECT_EQ(text, paths[i]);
  }
}

TEST_F(CfgRegistryTest, ReadErrorsAnswer509) {
  CCfgReg reg(kHkeyCurrentUser, subkey_.c_str());
  // This is one byte more than the buffer holds. GetText fails rather than truncating, and it
  // empties the caller's string instead of leaving the old contents.
  const std::string too_long(CCfgReg::kTextBufferSize, 'p');  // plus its zero: 1025
  ASSERT_EQ(reg.SetParam("long", too_long.c_str()), 1);
  std::string text = "left over";
  EXPECT_EQ(reg.GetText("long", text), quenta::kErrRegistryRead);
  EXPECT_EQ(text, "");
  EXPECT_EQ(reg.GetText("missing", text), quenta::kErrRegistryRead);
  EXPECT_EQ(reg.GetText(nullptr, text), quenta::kErrRegistryRead);
  EXPECT_EQ(reg.GetValue("missing"), nullptr);
  EXPECT_EQ(CCfgReg(kHkeyCurrentUser, "").GetText("long", text), quenta::kErrRegistryRead);
  EXPECT_EQ(CCfgReg(kHkeyCurrentUser, nullptr).OpenOrCreateKey(), 0);
}

TEST_F(CfgRegistryTest, GetParamBufferRules) {
  {
    // The values are written through the registry layer directly, so that GetParam is also tried
    // on a multi-string value.
    void* key = registry::CreateKey(registry::kCurrentUser, subkey_, registry::kAccessReadWrite);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(registry::SetString(key, "str", "abc"));
    ASSERT_TRUE(registry::SetMultiString(key, "list", {"A", "BC"}));
    ASSERT_TRUE(registry::SetString(key, "empty", ""));
    registry::CloseKey(key);
  }
  CCfgReg reg(kHkeyCurrentUser, subkey_.c_str());
  struct Case {
    const char* name;
    std::string raw;
  };
  const Case cases[] = {
      {"str", S("abc\0", 4)},
      {"list", S("A\0BC\0\0", 6)},
      {"empty", S("\0", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buf[16];
    // size goes in as the buffer's capacity and comes back as the number of bytes written.
    unsigned long size = c.raw.size();  // exactly enough
    ASSERT_EQ(reg.GetParam(c.name, buf, &size), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.raw);

    // With one byte too few, GetParam returns 0 and writes back the size it needs, so a caller can
    // retry with that size.
    size = c.raw.size() - 1;  // one byte short: refused, needed size reported
    EXPECT_EQ(reg.GetParam(c.name, buf, &size), 0);
    EXPECT_EQ(size, c.raw.size());

    auto value = reg.GetValue(c.name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value->begin(), value->end()), c.raw);
  }
  unsigned char buf[16];
  unsigned long size = sizeof buf;
  // A null name, buffer or size pointer each makes GetParam return 0.
  EXPECT_EQ(reg.GetParam(nullptr, buf, &size), 0);
  EXPECT_EQ(reg.GetParam("str", nullptr, &size), 0);
  EXPECT_EQ(reg.GetParam("str", buf, nullptr), 0);
}

TEST_F(CfgRegistryTest, GetValueHoldsAtMostItsBuffer) {
  void* key = registry::CreateKey(registry::kCurrentUser, subkey_, registry::kAccessReadWrite);
  ASSERT_NE(key, nullptr);
  const std::string fits(CCfgReg::kValueBufferSize - 1, 'v');
  ASSERT_TRUE(registry::SetString(key, "fits", fits.c_str()));
  ASSERT_TRUE(registry::SetString(key, "long", (fits + "v").c_str()));
  registry::CloseKey(key);
  CCfgReg reg(kHkeyCurrentUser, subkey_.c_str());
  auto value = reg.GetValue("fits");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->size(), CCfgReg::kValueBufferSize);
  EXPECT_EQ(reg.GetValue("long"), nullptr);
}

TEST_F(CfgRegistryTest, EveryReadSeesTheCurrentValue) {
  // Two independent objects share one subkey. Each read through a must show b's latest write, down
  // to the empty string written after non-empty ones.
  CCfgReg a(kHkeyCurrentUser, subkey_.c_str());
  CCfgReg b(kHkeyCurrentUser, subkey_.c_str());
  std::string text;
  EXPECT_EQ(a.GetText("k", text), quenta::kErrRegistryRead);
  for (const char* path : {"C:\\first.prv", "C:\\second.prv", ""}) {
    ASSERT_EQ(b.SetParam("k", path), 1);
    EXPECT_EQ(a.GetText("k", text), quenta::kOk);
    EXPECT_EQ(text, path);
  }
}

TEST_F(CfgRegistryTest, SetParamRefusesMissingArgumentsAndTheMachineKey) {
  CCfgReg reg(kHkeyCurrentUser, subkey_.c_str());
  EXPECT_EQ(reg.SetParam(nullptr, "/p"), 0);
  EXPECT_EQ(reg.SetParam("k", nullptr), 0);
  EXPECT_EQ(CCfgReg(kHkeyCurrentUser, "").SetParam("k", "/p"), 0);
  // SetParam refuses the local machine key even with a valid subkey name.
  EXPECT_EQ(CCfgReg(kHkeyLocalMachine, subkey_.c_str()).SetParam("k", "/p"), 0);
}

// The machine key as the device support reads it: "1" switches a kind of
// device on, "Tokens" is a list of ATRs in upper-case hex.
class MachineComponentsTest : public ::testing::Test {
 protected:
  static constexpr const char* kComponents = "SOFTWARE\\Norvale\\SmartCard\\Components";
  void SetUp() override {
    // Whatever the prefix held before is put back afterwards.
    had_ = registry::OpenKey(registry::kLocalMachine, kComponents, registry::kAccessRead) != nullptr;
    if (had_) GTEST_SKIP() << "the machine already has device settings; left alone";
  }
  void TearDown() override {
    if (!had_) registry::DeleteTree(registry::kLocalMachine, kComponents);
  }
  bool had_ = false;
};

TEST_F(MachineComponentsTest, ToolboxAnswersFromTheMachineKey) {
  const unsigned char token_atr[] = {0x3B, 0x7F, 0x96, 0x00, 0x00, 0x80};
  {
    // This object is built before the key exists, and every query is expected to answer false.
    quenta::CToolboxUtils tools;
    EXPECT_FALSE(tools.UsbTokenSupport());
    EXPECT_FALSE(tools.SmartCardSupport());
    EXPECT_FALSE(tools.IsTokenAtr(token_atr, sizeof token_atr));
  }
  void* key = registry::CreateKey(registry::kLocalMachine, kComponents, registry::kAccessReadWrite);
  ASSERT_NE(key, nullptr) << "Wine lets a user write the machine key; Windows would not";
  ASSERT_TRUE(registry::SetString(key, "GemPCKey USB", "1"));
  ASSERT_TRUE(registry::SetString(key, "GemPCTwin USB", "0"));
  ASSERT_TRUE(registry::SetMultiString(key, "Tokens", {"3B00", "3B7F96000080"}));
  registry::CloseKey(key);
  // A new object is constructed after the writes, so it answers from the machine key as it now
  // stands.
  quenta::CToolboxUtils tools;
  EXPECT_TRUE(tools.UsbTokenSupport());
  EXPECT_FALSE(tools.SmartCardSupport());
  EXPECT_TRUE(tools.IsTokenAtr(token_atr, sizeof token_atr));
  // Without its last byte the ATR no longer matches. A prefix of a listed ATR does not count, and
  // neither does the entry "3B00".
  EXPECT_FALSE(tools.IsTokenAtr(token_atr, sizeof token_atr - 1));
  std::string text;
  EXPECT_EQ(quenta::MachineComponents().GetText("GemPCKey USB", text), quenta::kOk);
  EXPECT_EQ(text, "1");
}

}  // namespace

// The reads the help-desk diagnosis makes: strings of every length (longer
// than a first guess of the buffer too), lists, other types refused, and
// the names below a key.
TEST_F(CfgRegistryTest, DiagnosisReadsStringsListsAndNames) {
  void* key = registry::CreateKey(registry::kCurrentUser, subkey_, registry::kAccessReadWrite);
  ASSERT_NE(key, nullptr);
  // With its zero this string is 5001 bytes, so QueryString has to cope with a value longer than a
  // small first buffer.
  const std::string longText(5000, 'x');
  ASSERT_TRUE(registry::SetString(key, "short", "pkcs11.dll"));
  ASSERT_TRUE(registry::SetString(key, "long", longText.c_str()));
  // The empty name addresses the key's default value.
  ASSERT_TRUE(registry::SetString(key, "", "C:\\Program Files\\host.json"));
  ASSERT_TRUE(registry::SetMultiString(key, "Tokens", {"3BFF96", "3B7F96"}));
  ASSERT_TRUE(registry::SetMultiString(key, "NoTokens", {}));
  const DWORD one = 1;
  // A REG_DWORD value is added so that QueryString can be checked to refuse types that are not
  // strings.
  ASSERT_EQ(::RegSetValueExA(static_cast<HKEY>(key), "number", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
  // The subkey is created and closed at once; only its 32-character name is needed, for
  // SubkeyNames.
  registry::CloseKey(registry::CreateKey(registry::kCurrentUser, subkey_ + "\\abcdefghijklmnopabcdefghijklmnop",
                                         registry::kAccessReadWrite));

  struct {
    const char* name;
    bool found;
    std::string text;
  } const strings[] = {{"short", true, "pkcs11.dll"}, {"long", true, longText},
                       {"", true, "C:\\Program Files\\host.json"}, {"number", false, ""},
                       {"Tokens", false, ""}, {"absent", false, ""}};
  for (const auto& c : strings) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_EQ(registry::QueryString(key, c.name, text), c.found);
    if (c.found) {
      EXPECT_EQ(text, c.text);
    }
  }
  std::vector<std::string> items;
  EXPECT_TRUE(registry::QueryMultiString(key, "Tokens", items));
  EXPECT_EQ(items, (std::vector<std::string>{"3BFF96", "3B7F96"}));
  EXPECT_TRUE(registry::QueryMultiString(key, "NoTokens", items));
  EXPECT_TRUE(items.empty());
  // The reverse case: a plain string is not read as a list.
  EXPECT_FALSE(registry::QueryMultiString(key, "short", items));

  std::vector<std::string> values = registry::ValueNames(key);
  // The names are sorted before comparing because enumeration order is not relied on. "" sorts
  // first, and upper-case names come before lower-case ones in byte order.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"", "NoTokens", "Tokens", "long", "number", "short"}));
  EXPECT_EQ(registry::SubkeyNames(key), (std::vector<std::string>{"abcdefghijklmnopabcdefghijklmnop"}));
  registry::CloseKey(key);
  // A null key gives empty name lists instead of failing.
  EXPECT_TRUE(registry::ValueNames(nullptr).empty());
  EXPECT_TRUE(registry::SubkeyNames(nullptr).empty());
}
