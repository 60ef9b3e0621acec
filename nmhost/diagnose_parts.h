// Pieces of the help-desk diagnosis that both systems print
// (diagnose.cpp); the places each system looks at are in diagnose_posix.cpp
// and diagnose_win32.cpp.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quenta {
namespace diagnose {

// The native messaging host's name, as the browsers' registrations give it.
constexpr char kHostName[] = "norvale.quenta.sign";

// A whole file, or empty when it cannot be read.
std::string Read(const std::string& path);
// The string value of a top-level JSON member, read plainly: enough for the
// manifests the packages write ("version", "path"); escapes stay as written.
std::string JsonMember(const std::string& json, const std::string& name);
// The strings of a JSON array member ("allowed_origins"), read as plainly.
std::vector<std::string> JsonStrings(const std::string& json, const std::string& name);
// A PKCS#11 module's slots and tokens, indented under its line; empty
// `file` prints "(none configured)".
void Pkcs11Tokens(const std::string& file, std::FILE* out);

}  // namespace diagnose
}  // namespace quenta
