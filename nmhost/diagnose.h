// What a help desk asks about an installation, printed by
// `quenta-nmhost --diagnose`: versions, where the browsers find the host
// and the extension, the machine's list of allowed sites, the card
// readers, the PKCS#11 modules and their tokens, and the NSS database.
// Nothing secret is read: no key, no password, no certificate content.
#pragma once

#include <cstdio>
#include <string>

namespace quenta {

// The component's version, as pages see it ("1.3.0.85").
const char* ComponentVersion();

// Where the installation's pieces are looked for. Tests point them at a
// tree of their own; Installed() is the real system, the host being
// `hostProgram`.
struct DiagnosePaths {
  std::string hostProgram;  // the running host
  std::string extensionDir; // <prefix>/share/quenta-sign/extension
  std::string root;         // prepended to every system path ("" for /)
  std::string home;         // the user's home, for per-user manifests
  static DiagnosePaths Installed(const std::string& hostProgram);
};

// Writes the report. Returns 0.
int PrintDiagnosis(const DiagnosePaths& paths, std::FILE* out);

}  // namespace quenta
