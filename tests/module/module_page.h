// What the module tests do first: settings of their own, then load the
// module as a browser does, start it, and open one page with a window of
// its own.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tests/host/browser_host.h"
#include "tests/support/test_support.h"

namespace quenta_test {

// The settings a page starts from: no keys and no key locations of the
// user's, and the machine's reader components as SetComponents gives them.
// On Linux private configuration folders (XDG_CONFIG_HOME, XDG_CONFIG_DIRS);
// on Windows the registry keys the module reads, emptied before and after
// (tests that use them must not run side by side in one Wine prefix).
class ModuleSettings {
 public:
#if defined(_WIN32)
  static constexpr const char* kUserKeys = "Software\\Norvale\\Quenta\\Keys";
  static constexpr const char* kComponents = "SOFTWARE\\Norvale\\SmartCard\\Components";

  ModuleSettings() { Clear(); }
  ~ModuleSettings() { Clear(); }

  // "Name=Value" lines, as a components.conf holds them; "Name[]=Value"
  // lines make up a list (REG_MULTI_SZ), as "Tokens" is.
  void SetComponents(const std::string& lines) {
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kComponents);
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kComponents, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS)
      return;
    std::map<std::string, std::string> lists;  // name: the items, each with its zero
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
      if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
        lists[name.substr(0, name.size() - 2)] += value + '\0';
        continue;
      }
      ::RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
    for (auto& [name, items] : lists) {
      items += '\0';
      ::RegSetValueExA(key, name.c_str(), 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(items.data()), static_cast<DWORD>(items.size()));
    }
    ::RegCloseKey(key);
  }

 private:
  static void Clear() {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, kUserKeys);
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kComponents);
  }
#else
  void SetComponents(const std::string& lines) {
    RunCommand("mkdir -p '" + machine_.path() + "/norvale/smartcard'");
    WriteFile(machine_.path() + "/norvale/smartcard/components.conf", lines);
  }

 private:
  TempDir config_, machine_;
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.path()};
  ScopedEnv machineEnv_{"XDG_CONFIG_DIRS", machine_.path()};
#endif
};

// Fills host and page; a fatal failure when any step fails (call it under
// ASSERT_NO_FATAL_FAILURE).
inline void OpenModulePage(std::unique_ptr<quenta_host::BrowserHost>& host,
                           std::unique_ptr<quenta_host::Instance>& page) {
  host = std::make_unique<quenta_host::BrowserHost>(QUENTA_MODULE_PATH);
  ASSERT_TRUE(host->loaded()) << host->load_error();
  ASSERT_EQ(host->Start(), NPERR_NO_ERROR);
  page = host->CreateInstance();
  ASSERT_TRUE(page && page->new_result() == NPERR_NO_ERROR);
  ASSERT_EQ(page->SetWindow(page->NativeWindow()), NPERR_NO_ERROR);
}

}  // namespace quenta_test
