// The module as a Windows browser meets it: the DLL's export table and
// version record, and the page window it takes over at NPP_SetWindow and
// gives back at NPP_Destroy. Windows only (run under Wine here).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/npapi/npapi_types.h"
#include "tests/host/browser_host.h"

namespace {

using quenta_host::BrowserHost;
using quenta_host::Instance;

class Win32Module : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<BrowserHost>(QUENTA_MODULE_PATH);
    ASSERT_TRUE(host_->loaded()) << host_->load_error();
  }

  HMODULE Module() const { return static_cast<HMODULE>(host_->module_handle()); }

  std::string ModuleFile() const {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(Module(), path, sizeof path);
    // GetModuleFileNameA returns the buffer size when the path was cut short, and 0 on failure.
    // Both give an empty string here rather than a partial path.
    return std::string(path, n < sizeof path ? n : 0);
  }

  std::unique_ptr<BrowserHost> host_;
};

// The names in the loaded image's export directory.
std::set<std::string> ExportedNames(HMODULE module) {
  // ExportedNames reads the PE headers in memory. The DOS header's e_lfanew locates the NT
  // headers, which are read in their 32-bit layout, and their export entry gives the export
  // directory. Every address in them is an RVA added to the module base. A module with no export
  // directory yields an empty set.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::set<std::string> names;
  if (!dir.VirtualAddress) return names;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
  // Exports by number alone would have no name: count them as well.
  if (exports->NumberOfFunctions != exports->NumberOfNames)
    names.insert("(" + std::to_string(exports->NumberOfFunctions - exports->NumberOfNames) +
                 " unnamed)");
  return names;
}

TEST_F(Win32Module, ExportsExactlyTheThreeEntryPointsUndecorated) {
  // The comparison is exact. An extra export, a decorated name, or any unnamed entry makes the
  // sets differ; for example, four functions with three names adds "(1 unnamed)".
  EXPECT_EQ(ExportedNames(Module()),
            (std::set<std::string>{"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"}));
  EXPECT_TRUE(host_->has_all_exports());
  const std::string file = ModuleFile();
  // find_last_of returns npos when there is no separator, and npos + 1 wraps to 0, so the whole
  // path is compared.
  EXPECT_EQ(file.substr(file.find_last_of("\\/") + 1), "NPOrliskTarn.dll");
}

// ---- the version record -----------------------------------------------------------

class VersionRecord : public Win32Module {
 protected:
  // The whole version resource is read into data_ in two calls: the first asks for its size, the
  // second copies it. The handle argument is ignored.
  void SetUp() override {
    Win32Module::SetUp();
    if (HasFatalFailure()) return;
    DWORD ignored = 0;
    const std::string file = ModuleFile();
    const DWORD size = ::GetFileVersionInfoSizeA(file.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version record in " << file;
    data_.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoA(file.c_str(), 0, size, data_.data()));
  }

  // The string under \StringFileInfo\<block>\<key>; "(none)" when absent.
  std::string Text(const std::string& block, const char* key) {
    const std::string path = "\\StringFileInfo\\" + block + "\\" + key;
    void* value = nullptr;
    UINT length = 0;
    // A missing key or a null value gives "(none)". Otherwise the value is read as a C string up
    // to its terminator.
    if (!::VerQueryValueA(data_.data(), path.c_str(), &value, &length) || !value) return "(none)";
    return static_cast<const char*>(value);
  }

  std::vector<char> data_;
};

TEST_F(VersionRecord, PolishWindows1250IsTheOnlyTranslation) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation", &value, &length));
  // length counts bytes. One WORD language plus one WORD code page is 4 bytes, so a second
  // translation would make it 8.
  ASSERT_EQ(length, 4u) << "one language and code page pair";
  const WORD* pair = static_cast<const WORD*>(value);
  EXPECT_EQ(pair[0], 0x0415);  // Polish
  EXPECT_EQ(pair[1], 1250);    // Windows-1250
}

TEST_F(VersionRecord, RegistrationStringsUnderTheTranslationsBlock) {
  // Looked up as a browser does: under the block the first translation
  // names.
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_GE(length, 4u);
  const WORD* pair = static_cast<const WORD*>(value);
  // Nine chars hold eight hex digits and the terminator. For 0x0415 and 1250 (0x04e2) the block is
  // "041504e2", in lower-case hex.
  char block[9];
  std::snprintf(block, sizeof block, "%04x%04x", pair[0], pair[1]);

  const struct {
    const char* key;
    const char* value;
  } table[] = {
      {"MIMEType", "application/quenta-sign-plugin"},
      {"FileExtents", "sig"},
      {"FileVersion", "1, 3, 0, 85"},
      {"ProductVersion", "1, 3, 0, 85"},
      {"FileDescription", "NPOrlisk version 1, 3, 0, 85"},
      {"InternalName", "NPOrlisk"},
      {"ProductName", "NPOrlisk"},
      {"OriginalFilename", "NPOrlisk.DLL"},
  };
  // Each key is checked with EXPECT rather than ASSERT, so every mismatching string is reported in
  // one run.
  for (const auto& row : table) EXPECT_EQ(Text(block, row.key), row.value) << row.key;
}

TEST_F(VersionRecord, FixedVersionIs1_3_0_85) {
  void* value = nullptr;
  UINT length = 0;
  // The root path "\\" yields the VS_FIXEDFILEINFO block; 0xFEEF04BD is its fixed signature.
  ASSERT_TRUE(::VerQueryValueA(data_.data(), "\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010003u);  // 1.3
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000055u);  // 0.85
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010003u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000055u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  // Only flags that dwFileFlagsMask marks as valid are counted.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug or pre-release flags";
}

// ---- the page window ------------------------------------------------------------------

class WindowTakeOver : public Win32Module {
 protected:
  // The host is started and one instance created; the instance's NPP_New result must be success
  // before any window test runs.
  void SetUp() override {
    Win32Module::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(host_->Start(), NPERR_NO_ERROR);
    page_ = host_->CreateInstance();
    ASSERT_TRUE(page_ && page_->new_result() == NPERR_NO_ERROR);
  }

  // Handler and UserData read the window's procedure and user-data slots. The tests compare these
  // before SetWindow, after it, and after Destroy.
  static LONG_PTR Handler(void* window) {
    return ::GetWindowLongPtrA(static_cast<HWND>(window), GWLP_WNDPROC);
  }
  static LONG_PTR UserData(void* window) {
    return ::GetWindowLongPtrA(static_cast<HWND>(window), GWLP_USERDATA);
  }
  // Whether a message sent to the window reaches the host's own handler.
  static bool ReachesHostHandler(void* window) {
    // The host's handler counts kPageWindowProbe messages. SendMessageA runs the handler
    // synchronously, so a changed count means the host's procedure was called.
    const unsigned before = BrowserHost::page_window_probes();
    ::SendMessageA(static_cast<HWND>(window), BrowserHost::kPageWindowProbe, 0, 0);
    return BrowserHost::page_window_probes() != before;
  }

  std::unique_ptr<Instance> page_;
};

TEST_F(WindowTakeOver, HandlerReplacedRecordAttachedAndBothGivenBackAtDestroy) {
  void* window = page_->NativeWindow();
  ASSERT_NE(window, nullptr);
  // The window procedure is captured before any take-over, so Destroy can be checked to restore
  // exactly this value.
  const LONG_PTR hostHandler = Handler(window);
  ASSERT_EQ(UserData(window), 0);
  ASSERT_TRUE(ReachesHostHandler(window));

  ASSERT_EQ(page_->SetWindow(window), NPERR_NO_ERROR);
  const LONG_PTR moduleHandler = Handler(window);
  EXPECT_NE(moduleHandler, hostHandler);
  // After the take-over the window's user data holds the instance's pdata, which must be non-null.
  EXPECT_EQ(UserData(window), reinterpret_cast<LONG_PTR>(page_->npp()->pdata));
  EXPECT_NE(page_->npp()->pdata, nullptr);
  // The module's handler passes messages to the default procedure, never
  // to the handler the window had.
  EXPECT_FALSE(ReachesHostHandler(window));
  // WM_GETTEXTLENGTH is still answered through the default procedure, so the length is that of the
  // host's window text, "npapi-host page".
  EXPECT_EQ(::SendMessageA(static_cast<HWND>(window), WM_GETTEXTLENGTH, 0, 0),
            static_cast<LRESULT>(std::strlen("npapi-host page")));

  // Once taken over, another window is ignored and keeps its handler.
  void* other = page_->OtherNativeWindow();
  const LONG_PTR otherHandler = Handler(other);
  EXPECT_EQ(page_->SetWindow(other), NPERR_NO_ERROR);
  EXPECT_EQ(Handler(other), otherHandler);
  EXPECT_EQ(UserData(other), 0);
  EXPECT_EQ(Handler(window), moduleHandler);
  EXPECT_EQ(page_->SetWindow(nullptr), NPERR_NO_ERROR);  // the window going: nothing changes
  EXPECT_EQ(Handler(window), moduleHandler);

  // The page works with the window taken over.
  auto r = page_->Invoke("TestComponent");
  ASSERT_TRUE(r.ok);
  // The module answers TestComponent with "OK|" followed by the same 1,3,0,85 the version record
  // carries.
  EXPECT_EQ(r.result, "OK|1,3,0,85");

  // Destroy must put back both the host's procedure and a zero user-data slot. Afterwards the
  // probe reaches the host's handler again.
  ASSERT_EQ(page_->Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(Handler(window), hostHandler);
  EXPECT_EQ(UserData(window), 0) << "the destroyed record left on the window";
  EXPECT_TRUE(ReachesHostHandler(window));
}

TEST_F(WindowTakeOver, NoHandleYetThenTheFirstHandleIsTakenOver) {
  // SetWindow with no handle before any window succeeds and takes nothing, so the first real
  // handle is still taken over.
  EXPECT_EQ(page_->SetWindow(nullptr), NPERR_NO_ERROR);
  void* window = page_->NativeWindow();
  const LONG_PTR hostHandler = Handler(window);
  ASSERT_EQ(page_->SetWindow(window), NPERR_NO_ERROR);
  EXPECT_NE(Handler(window), hostHandler);
  ASSERT_EQ(page_->Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(Handler(window), hostHandler);
}

TEST_F(WindowTakeOver, AHandleThatIsNoWindowFailsAndTheRecordGoes) {
  // Not a window of this process: the take-over fails and the instance is
  // left without a record.
  EXPECT_EQ(page_->SetWindow(reinterpret_cast<void*>(0x00123450)),
            NPERR_MODULE_LOAD_FAILED_ERROR);
  // After the failed take-over pdata is null. The next SetWindow then returns NPERR_GENERIC_ERROR,
  // while Destroy still succeeds with no record to free.
  EXPECT_EQ(page_->npp()->pdata, nullptr);
  EXPECT_EQ(page_->SetWindow(page_->NativeWindow()), NPERR_GENERIC_ERROR);
  EXPECT_EQ(page_->Destroy(), NPERR_NO_ERROR);
}

}  // namespace
