// The sites this computer lets use the signing component through the
// browsers: a machine-wide list an administrator (the package) installs,
// which users cannot change. The extension is built for the same list; the
// host checks every request against it again, so a second extension allowed
// to start the host, or a changed extension, gets no further than the list.
//
// File: norvale/quenta/allowed-origins over $XDG_CONFIG_DIRS (the first
// directory that has it; /etc/xdg when the variable is unset). One origin a
// line, as the browser writes it ("https://bank.example",
// "http://localhost:8080"); blank lines and lines starting with '#' are
// ignored, spaces around an origin too.
#pragma once

#include <string>
#include <vector>

namespace quenta {

inline constexpr const char* kAllowedOriginsFile = "norvale/quenta/allowed-origins";

struct AllowedOrigins {
  std::string source;                // the file read; empty when none was found
  std::vector<std::string> origins;  // in file order
};

// The list in a file's bytes.
std::vector<std::string> ParseAllowedOrigins(const std::string& bytes);
// The installed list. No file, or a file that cannot be read, gives an empty
// list: no site is allowed.
AllowedOrigins LoadAllowedOrigins();
// Whether `origin` is written the way a browser writes a web origin: an
// http or https scheme, "://", a host and an optional port, printable ASCII
// with no path, user or spaces.
bool LooksLikeOrigin(const std::string& origin);

}  // namespace quenta
