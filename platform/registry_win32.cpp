/*
 * Wraps the ANSI registry calls behind void* key handles that the caller opens and must close with
 * CloseKey. String reads go through one growing-buffer query that returns a value's type and
 * bytes; the string and multi-string readers then cut those bytes at zeros. Writers add the
 * terminating zeros the registry types expect. Most functions return false, an empty list or null
 * on a null key or name instead of calling the registry.
 */
#include "platform/registry.h"

#include <windows.h>

namespace quenta {
namespace registry {

namespace {

// Any root other than kLocalMachine maps to the current user's hive.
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

// On ERROR_MORE_DATA *size gets the length needed, so the caller can retry with a larger buffer;
// other errors leave *size unchanged.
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

namespace {

// A value's type and bytes; false when absent.
bool QueryRaw(void* key, const char* name, DWORD* type, std::string& data) {
  if (!key || !name) return false;
  // A 600-byte value first fails at 256 with ERROR_MORE_DATA and length 600; the retry uses 600. A
  // reported length of 16 MiB or more is not retried and returns false.
  for (DWORD size = 256;;) {
    data.assign(size, '\0');
    DWORD length = size;
    const LONG rc = ::RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, type,
                                       reinterpret_cast<BYTE*>(&data[0]), &length);
    if (rc == ERROR_MORE_DATA && length > size && length < (1u << 24)) {
      size = length;
      continue;
    }
    if (rc != ERROR_SUCCESS) return false;
    // The buffer is cut to the length actually written.
    data.resize(length);
    return true;
  }
}

}  // namespace

bool QueryString(void* key, const char* name, std::string& text) {
  DWORD type = 0;
  if (!QueryRaw(key, name, &type, text) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // Cuts at the first zero: a REG_SZ stored as "abc\0" (4 bytes) becomes "abc", and anything after
  // an embedded zero is dropped too.
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return true;
}

bool QueryMultiString(void* key, const char* name, std::vector<std::string>& items) {
  items.clear();
  DWORD type = 0;
  std::string data;
  if (!QueryRaw(key, name, &type, data) || type != REG_MULTI_SZ) return false;
  std::size_t start = 0;
  // A last item without a trailing zero is still taken, since end falls back to the data's size.
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    if (end == start) break;  // the empty string that ends the list
    items.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

std::vector<std::string> SubkeyNames(void* key) {
  std::vector<std::string> names;
  if (!key) return names;
  char name[256];
  // Any result other than ERROR_SUCCESS ends the loop, including the end of the list. length is
  // reset on each pass because the call overwrites it with the name's length.
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    if (::RegEnumKeyExA(static_cast<HKEY>(key), i, name, &length, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::string> ValueNames(void* key) {
  std::vector<std::string> names;
  if (!key) return names;
  std::string name(16384, '\0');  // the longest value name the registry allows
  for (DWORD i = 0;; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    if (::RegEnumValueA(static_cast<HKEY>(key), i, &name[0], &length, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name.data(), length);
  }
  return names;
}

bool SetString(void* key, const char* name, const char* text) {
  if (!key || !name || !text) return false;
  // The length counts the terminating zero: "abc" is written as 4 bytes.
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
  // The extra zero ends the list: {"a","bc"} becomes "a\0bc\0\0" (6 bytes), and an empty list
  // becomes one zero byte.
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
  // True only when both calls succeed; the second runs only if the first did.
  return ::RegDeleteTreeA(RootKey(root), subkey.c_str()) == ERROR_SUCCESS &&
         ::RegDeleteKeyA(RootKey(root), subkey.c_str()) == ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace quenta
