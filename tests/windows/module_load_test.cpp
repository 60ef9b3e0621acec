// The module as a Windows browser loads it: LoadLibrary of NPOrliskTarn.dll
// beside this program, the three entry points found by their undecorated
// names and nothing else exported, and the plug-in table filled.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/npapi/npapi_types.h"

namespace {

// Takes this program's full path, keeps everything up to and including the last backslash or
// slash, and appends the module's file name: "C:\t\tests.exe" gives "C:\t\NPOrliskTarn.dll".
std::string ModuleBesideProgram() {
  char path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + "NPOrliskTarn.dll";
}

class ModuleLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a freshly loaded module, and TearDown releases it, so no state carries from
    // one test to the next.
    module_ = ::LoadLibraryA(ModuleBesideProgram().c_str());
    ASSERT_NE(module_, nullptr) << ModuleBesideProgram() << ": error " << ::GetLastError();
  }
  void TearDown() override {
    if (module_) {
      EXPECT_TRUE(::FreeLibrary(module_));
    }
  }
  // Through void (*)(), the one cast between function types that says so.
  template <class Fn = void (*)()>
  Fn Entry(const char* name) {
    // A name the module does not export comes back as null, which is what the tests compare
    // against.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module_, name)));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ModuleLoadTest, ExportsExactlyTheThreeEntryPointsUndecorated) {
  for (const char* name : {"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"})
    EXPECT_NE(Entry(name), nullptr) << name;
  // Decorated stdcall forms and other entry-point names must not resolve, so the three undecorated
  // names are the only ones found.
  for (const char* name : {"NP_GetEntryPoints@4", "NP_Initialize@4", "NP_Shutdown@0",
                           "NP_GetMIMEDescription", "NP_GetValue", "_NP_Initialize@4"})
    EXPECT_EQ(Entry(name), nullptr) << name;
}

TEST_F(ModuleLoadTest, FillsThePluginTableAndRefusesAShortOne) {
  using GetEntryPoints = NPError(NP_EXPORT_CALL*)(NPPluginFuncs*);
  auto getEntryPoints = Entry<GetEntryPoints>("NP_GetEntryPoints");
  ASSERT_NE(getEntryPoints, nullptr);
  NPPluginFuncs funcs;
  std::memset(&funcs, 0, sizeof funcs);
  funcs.size = sizeof funcs;
  ASSERT_EQ(getEntryPoints(&funcs), NPERR_NO_ERROR);
  // The major version sits in the high byte and the minor in the low byte, so major 1 with minor 2
  // gives 0x0102.
  EXPECT_EQ(funcs.version, (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR);
  EXPECT_NE(funcs.newp, nullptr);
  EXPECT_NE(funcs.destroy, nullptr);
  EXPECT_NE(funcs.setwindow, nullptr);
  EXPECT_NE(funcs.getvalue, nullptr);
  EXPECT_EQ(getEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  NPPluginFuncs shortTable;
  std::memset(&shortTable, 0, sizeof shortTable);
  // A size of 4 is smaller than the table, so it must be refused. Because of the memset, newp
  // staying null shows nothing was written.
  shortTable.size = 4;
  EXPECT_EQ(getEntryPoints(&shortTable), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(shortTable.newp, nullptr);
}

TEST_F(ModuleLoadTest, ShutsDownWithoutInitialisation) {
  using Shutdown = NPError(NP_EXPORT_CALL*)();
  auto shutdown = Entry<Shutdown>("NP_Shutdown");
  ASSERT_NE(shutdown, nullptr);
  // Shutdown must succeed even though NP_Initialize was never called.
  EXPECT_EQ(shutdown(), NPERR_NO_ERROR);
}

}  // namespace
