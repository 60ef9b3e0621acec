#include <windows.h>

#include <string>

#include "platform/pkcs11_module.h"

namespace quenta {

// PKCS#11 modules are not loaded on Windows yet: what makes a module file
// safe to load there (its version information, who may replace it) is not
// checked, and Windows modules expect the structures packed to one byte.
// Until both are in place every existing module file is refused, so that
// the token operations answer "module refused" instead of calling into a
// module with the wrong layout.
int CheckModuleFile(const std::string& path) {
  if (path.empty()) return -1;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  return 89;
}

}  // namespace quenta
