#include "platform/registry.h"

#include <windows.h>

namespace quenta {
namespace registry {

namespace {

HKEY RootKey(Root root) { return root == kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

}  // namespace

void* CreateKey(Root root, const std::string& subkey, unsigned long access) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (::RegCreateKeyExA(RootKey(root), subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        static_cast<REGSAM>(access), nullptr, &key, &disposition) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

void* OpenKey(Root root, const std::string& subkey, unsigned long access) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(RootKey(root), subkey.c_str(), 0, static_cast<REGSAM>(access), &key) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

void CloseKey(void* key) {
  if (key) ::RegCloseKey(static_cast<HKEY>(key));
}

bool QueryValue(void* key, const char* name, unsigned char* buffer, unsigned long* size) {
  if (!key || !name || !buffer || !size) return false;
  DWORD type = 0;
  DWORD length = static_cast<DWORD>(*size);
  const LONG rc = ::RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &type, buffer, &length);
  if (rc == ERROR_MORE_DATA) {
    *size = length;
    return false;
  }
  if (rc != ERROR_SUCCESS) return false;
  *size = length;
  return true;
}

bool SetString(void* key, const char* name, const char* text) {
  if (!key || !name || !text) return false;
  const DWORD length = static_cast<DWORD>(std::char_traits<char>::length(text) + 1);
  return ::RegSetValueExA(static_cast<HKEY>(key), name, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text), length) == ERROR_SUCCESS;
}

bool SetMultiString(void* key, const char* name, const std::vector<std::string>& items) {
  if (!key || !name) return false;
  std::string data;
  for (const std::string& item : items) {
    data += item;
    data += '\0';
  }
  data += '\0';
  return ::RegSetValueExA(static_cast<HKEY>(key), name, 0, REG_MULTI_SZ,
                          reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

bool DeleteValue(void* key, const char* name) {
  if (!key || !name) return false;
  return ::RegDeleteValueA(static_cast<HKEY>(key), name) == ERROR_SUCCESS;
}

bool DeleteTree(Root root, const std::string& subkey) {
  if (subkey.empty()) return false;  // never a whole root
  return ::RegDeleteTreeA(RootKey(root), subkey.c_str()) == ERROR_SUCCESS &&
         ::RegDeleteKeyA(RootKey(root), subkey.c_str()) == ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace quenta
