// The Windows registry, as the settings helper (engine/cfg_reg.h) uses it.
// Windows only (registry_win32.cpp). Keys are handles owned by the caller.
#pragma once

#include <string>
#include <vector>

namespace quenta {
namespace registry {

enum Root { kCurrentUser, kLocalMachine };

// Access masks: read, set value and create subkey; read only.
constexpr unsigned long kAccessReadWrite = 0x2001F;
constexpr unsigned long kAccessRead = 0x20019;

// RegCreateKeyExA (non-volatile) with `access`: the key, or null.
void* CreateKey(Root root, const std::string& subkey, unsigned long access);
// RegOpenKeyExA with `access`: the key, or null.
void* OpenKey(Root root, const std::string& subkey, unsigned long access);
void CloseKey(void* key);

// RegQueryValueExA into buffer; *size is its size in and the data's length
// out. false on any error; for data longer than the buffer *size is set to
// the length needed.
bool QueryValue(void* key, const char* name, unsigned char* buffer, unsigned long* size);
// A string value (REG_SZ, or REG_EXPAND_SZ left unexpanded) without its
// terminating zero. false when absent or of another type.
bool QueryString(void* key, const char* name, std::string& text);
// The items of a REG_MULTI_SZ value. false when absent or of another type.
bool QueryMultiString(void* key, const char* name, std::vector<std::string>& items);
// The names of a key's subkeys and of its values, in the registry's order.
std::vector<std::string> SubkeyNames(void* key);
std::vector<std::string> ValueNames(void* key);
// A string value (REG_SZ) written with its terminating zero.
bool SetString(void* key, const char* name, const char* text);
// A list of strings (REG_MULTI_SZ): each item zero-terminated, then an
// empty string.
bool SetMultiString(void* key, const char* name, const std::vector<std::string>& items);
// Removes a value; false when it was not there or cannot be removed.
bool DeleteValue(void* key, const char* name);
// Removes a key and everything below it.
bool DeleteTree(Root root, const std::string& subkey);

}  // namespace registry
}  // namespace quenta
