// The system's services on Windows as the engine reaches them: PKCS#11
// module files checked by their version information and looked up in the
// system folder, and PC/SC through the system's winscard.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result_codes.h"
#include "platform/pcsc.h"
#include "platform/pkcs11_module.h"
#include "tests/support/test_support.h"

namespace {

std::string ProgramFolder() {
  char path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  const std::string program(path, n);
  return program.substr(0, program.find_last_of("\\/"));
}

// A folder of its own under the system's temporary folder, removed with
// what it holds.
class Folder {
 public:
  Folder() {
    char temp[MAX_PATH + 1];
    ::GetTempPathA(sizeof temp, temp);
    path_ = std::string(temp) + "quenta-modules-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~Folder() {
    for (const std::string& f : files_) ::DeleteFileA(f.c_str());
    ::RemoveDirectoryA(path_.c_str());
  }
  // A copy of `from` named `name` here.
  std::string Copy(const std::string& from, const std::string& name) {
    const std::string to = path_ + "\\" + name;
    EXPECT_TRUE(::CopyFileA(from.c_str(), to.c_str(), FALSE)) << to;
    files_.push_back(to);
    return to;
  }
  std::string Text(const std::string& name) {
    const std::string to = path_ + "\\" + name;
    quenta_test::WriteFile(to, "not a library\n");
    files_.push_back(to);
    return to;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Module files are told apart by their version record and their name. The
// module beside this program carries a version record; this program does
// not.
TEST(Pkcs11ModuleFiles, TheVersionRecordAndTheName) {
  const std::string withRecord = ProgramFolder() + "\\NPOrliskTarn.dll";
  char program[MAX_PATH + 1];
  const std::string withoutRecord(program, ::GetModuleFileNameA(nullptr, program, sizeof program));
  Folder folder;
  const struct {
    std::string file;
    int expected;
  } cases[] = {
      {folder.Copy(withRecord, "pkcs11.dll"), 0},
      {folder.Copy(withRecord, "PKCS11.DLL"), 0},  // the same file to Windows
      {folder.Copy(withRecord, "gclib.dll"), quenta::kErrModuleRefused},
      {folder.Copy(withRecord, "softhsm2.dll"), quenta::kErrModuleRefused},
      {folder.Copy(withoutRecord, "pkcs11.dll.exe"), -1},  // no version information
      {folder.Text("notes.dll"), -1},
      {"C:\\no\\such\\pkcs11.dll", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(quenta::CheckModuleFile(c.file), c.expected) << c.file;
}

// A bare module name is the file in the system folder, never one found
// through the current folder or PATH.
TEST(Pkcs11ModuleFiles, BareNamesAreLookedForInTheSystemFolder) {
  char system[MAX_PATH + 1];
  const std::string folder(system, ::GetSystemDirectoryA(system, sizeof system));
  EXPECT_EQ(quenta::ModuleFilePath("pkcs11.dll"), folder + "\\pkcs11.dll");
  EXPECT_EQ(quenta::ModuleFilePath(quenta::DefaultGpkModule()), folder + "\\gclib.dll");
  for (const char* path : {"C:\\Program Files\\Vendor\\pkcs11.dll", "D:pkcs11.dll",
                           "\\\\server\\share\\pkcs11.dll", "lib/pkcs11.dll", ""})
    EXPECT_EQ(quenta::ModuleFilePath(path), path);
}

TEST(SystemServices, PcscGoesToTheSystemsWinscard) {
  quenta::CPcscLibrary pcsc;
  // The Linux name is nothing here.
  EXPECT_FALSE(pcsc.Load("libpcsclite.so.1"));
  EXPECT_FALSE(pcsc.Loaded());
  EXPECT_EQ(pcsc.EstablishContext(), quenta::pcsc::kErrNotLoaded);
  // The system's own library has the ANSI calls and loads; Wine's reaches
  // no smart card service, so its context is refused (scripted readers are
  // tested through a stand-in winscard.dll of the tests' own).
  ASSERT_TRUE(pcsc.Load(quenta::pcsc::kDefaultLibrary));
  EXPECT_NE(pcsc.EstablishContext(), quenta::pcsc::kSuccess);
}

}  // namespace
