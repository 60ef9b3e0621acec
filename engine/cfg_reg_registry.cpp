/*
 * Backs CCfgReg with the Windows registry: the key is opened on the first get or set, stays open
 * for later calls, and is closed at destruction.
 */
#include "engine/cfg_reg.h"

// The settings store on the Windows registry (platform/registry.h).

#include "platform/registry.h"

namespace quenta {

namespace {

registry::Root RootOf(CfgRoot root) {
  // Any root other than kHkeyLocalMachine maps to the current user.
  return root == kHkeyLocalMachine ? registry::kLocalMachine : registry::kCurrentUser;
}

}  // namespace

CCfgReg::~CCfgReg() { registry::CloseKey(key_); }

// Tries to create the key read-write first and falls back to opening it read-only, recording which
// in open_ so SetParam can refuse to write.
int CCfgReg::OpenOrCreateKey() {
  if (key_) return 1;
  if (!has_subkey_ || subkey_.empty()) return 0;
  const registry::Root root = RootOf(root_);
  key_ = registry::CreateKey(root, subkey_, registry::kAccessReadWrite);
  if (key_) {
    open_ = kOpenReadWrite;
    return 1;
  }
  key_ = registry::OpenKey(root, subkey_, registry::kAccessRead);
  if (!key_) return 0;
  open_ = kOpenReadOnly;
  return 1;
}

int CCfgReg::GetParam(const char* name, unsigned char* buffer, unsigned long* size) {
  if (!name || !buffer || !size) return 0;
  if (!OpenOrCreateKey()) return 0;
  return registry::QueryValue(key_, name, buffer, size) ? 1 : 0;
}

int CCfgReg::SetParam(const char* name, const char* text) {
  if (!name || !text) return 0;
  if (root_ != kHkeyCurrentUser) return 0;  // the machine key is only read
  if (!OpenOrCreateKey() || open_ != kOpenReadWrite) return 0;
  return registry::SetString(key_, name, text) ? 1 : 0;
}

}  // namespace quenta
