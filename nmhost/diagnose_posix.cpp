/*
 * Writes the Linux help-desk report to `out`: versions, host manifests for each browser, browser
 * policies, the allowed-site list, PC/SC readers, the two PKCS#11 modules, the support log and the
 * certificate store. Every system path is prefixed with `root`, so a test tree can stand in for
 * the machine; an empty root also switches to the real lookups for the component settings and the
 * allowed sites. Libraries and modules go through the same file check the engine uses before
 * anything is loaded. The sections are printed in a fixed order, and the report always returns 0.
 */
#include "nmhost/diagnose.h"

// The diagnosis on Linux: the package's files under /etc, /usr and the
// user's home.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "nmhost/diagnose_parts.h"
#include "nmhost/host_log.h"
#include "nmhost/origin_policy.h"
#include "platform/config_store.h"
#include "platform/cert_store.h"
#include "platform/pcsc.h"
#include "platform/pkcs11_module.h"

namespace quenta {

using diagnose::JsonMember;
using diagnose::kHostName;
using diagnose::Pkcs11Tokens;
using diagnose::Read;

namespace {

// Relative to a configuration directory: under <root>/etc/xdg when a root is given, otherwise
// found by FindSystemConfigFile.
const char kComponentsFile[] = "norvale/smartcard/components.conf";
// A library or module the engine would refuse to load.
const char kRefused[] = "REFUSED (it or its folder may be changed by others than root and you)";

// A PKCS#11 module's slots and tokens, after the check the engine makes
// before it loads a module: a refused file is never loaded (its code would
// run as whoever runs the diagnosis).
void CheckedPkcs11Tokens(const std::string& file, std::FILE* out) {
  // Only the result 89 is treated as refusal; an empty name skips the check and prints "(none
  // configured)".
  if (!file.empty() && CheckModuleFile(file) == 89) {
    std::fprintf(out, "    %s: %s\n", file.c_str(), kRefused);
    return;
  }
  Pkcs11Tokens(file, out);
}

// stat follows links, so a link to a regular file counts; directories and missing paths do not.
bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only regular files whose names end in `suffix` are kept. They are sorted because readdir gives
// no fixed order, which keeps the report stable; an unreadable directory gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          IsFile(dir + "/" + name))
        names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// With a root, only <root>/etc/xdg is looked at, never the real system. The fallback is used when
// the file is missing, the setting is absent, holds a list, or its first item is empty.
std::string ComponentSetting(const std::string& root, const char* name, const char* fallback) {
  std::string path;
  if (root.empty()) path = FindSystemConfigFile(kComponentsFile);
  else if (IsFile(root + "/etc/xdg/" + kComponentsFile)) path = root + "/etc/xdg/" + kComponentsFile;
  ConfigValue value;
  if (!path.empty() && FindConfigValue(Read(path), name, value) && !value.is_list &&
      !value.items.empty() && !value.items[0].empty())
    return value.items[0];
  return fallback;
}

}  // namespace

// `root` stays empty here, so the report describes the real system.
DiagnosePaths DiagnosePaths::Installed(const std::string& hostProgram) {
  DiagnosePaths p;
  p.hostProgram = hostProgram;
  // <prefix>/lib/quenta-sign/quenta-nmhost -> <prefix>/share/quenta-sign/extension
  std::string prefix = hostProgram.substr(0, hostProgram.rfind('/'));
  prefix = prefix.substr(0, prefix.rfind('/'));
  prefix = prefix.substr(0, prefix.rfind('/'));
  p.extensionDir = prefix + "/share/quenta-sign/extension";
  const char* home = std::getenv("HOME");
  p.home = home ? home : "";
  return p;
}

int PrintDiagnosis(const DiagnosePaths& p, std::FILE* out) {
  const std::string& r = p.root;
  std::fprintf(out, "Quenta Sign diagnostics\n\n");
  std::fprintf(out, "Versions\n");
  std::fprintf(out, "  component (as pages see it): %s\n", ComponentVersion());
  std::fprintf(out, "  host: %s %s\n", p.hostProgram.c_str(), ComponentVersion());
  for (const char* browser : {"chromium", "firefox"}) {
    const std::string manifest = p.extensionDir + "/" + browser + "/manifest.json";
    // An unreadable or empty manifest is reported as not installed; otherwise only its "version"
    // string is shown.
    const std::string json = Read(manifest);
    std::fprintf(out, "  extension (%s): %s\n", browser,
                 json.empty() ? ("not installed at " + manifest).c_str()
                              : JsonMember(json, "version").c_str());
  }
  // Read again below, where the first 32 characters are looked for in the Chromium-family policy
  // files.
  const std::string id = Read(p.extensionDir + "/extension-id");
  if (!id.empty()) std::fprintf(out, "  extension id (Chromium, Chrome, Edge): %s", id.c_str());

  std::fprintf(out, "\nHost manifests (%s.json)\n", kHostName);
  struct Place {
    const char* browser;
    std::string dir;
  } const places[] = {
      {"Chromium", r + "/etc/chromium/native-messaging-hosts"},
      {"Google Chrome", r + "/etc/opt/chrome/native-messaging-hosts"},
      {"Microsoft Edge", r + "/etc/opt/edge/native-messaging-hosts"},
      {"Firefox", r + "/usr/lib/mozilla/native-messaging-hosts"},
      {"Chromium (user)", p.home + "/.config/chromium/NativeMessagingHosts"},
      {"Google Chrome (user)", p.home + "/.config/google-chrome/NativeMessagingHosts"},
      {"Microsoft Edge (user)", p.home + "/.config/microsoft-edge/NativeMessagingHosts"},
      {"Firefox (user)", p.home + "/.mozilla/native-messaging-hosts"},
  };
  for (const Place& place : places) {
    const std::string file = place.dir + "/" + kHostName + ".json";
    if (!IsFile(file)) {
      // Per-user places, whose names end in ')', are left out when absent; only system-wide places
      // print "none".
      if (place.browser[std::string(place.browser).size() - 1] != ')')
        std::fprintf(out, "  %-22s none (%s)\n", place.browser, file.c_str());
      continue;
    }
    const std::string host = JsonMember(Read(file), "path");
    // The host path from the manifest is checked under `root`, so a test tree's manifest can name
    // a host inside that tree.
    std::fprintf(out, "  %-22s %s -> %s%s\n", place.browser, file.c_str(), host.c_str(),
                 IsFile(r + host) ? "" : " (missing)");
  }

  std::fprintf(out, "\nBrowser policies\n");
  const std::string policyDirs[] = {r + "/etc/chromium/policies/managed",
                                    r + "/etc/opt/chrome/policies/managed",
                                    r + "/etc/opt/edge/policies/managed"};
  bool anyPolicy = false;
  for (const std::string& dir : policyDirs) {
    for (const std::string& name : FilesIn(dir, ".json")) {
      const std::string json = Read(dir + "/" + name);
      // A policy file counts as ours when it contains the extension id or the text "quenta";
      // Firefox files below are matched on "quenta" alone.
      const bool ours = (!id.empty() && json.find(id.substr(0, 32)) != std::string::npos) ||
                        json.find("quenta") != std::string::npos;
      std::fprintf(out, "  %s/%s%s\n", dir.c_str(), name.c_str(), ours ? " (names the extension)" : "");
      anyPolicy = true;
    }
  }
  for (const std::string& file : {r + "/etc/firefox/policies/policies.json",
                                  r + "/usr/lib/firefox-esr/distribution/policies.json",
                                  r + "/usr/lib/firefox/distribution/policies.json"}) {
    if (!IsFile(file)) continue;
    const std::string json = Read(file);
    std::fprintf(out, "  %s%s\n", file.c_str(),
                 json.find("quenta") != std::string::npos ? " (names the extension)" : "");
    anyPolicy = true;
  }
  // Printed only when no policy file was found in any of the places looked at.
  if (!anyPolicy) std::fprintf(out, "  none\n");

  std::fprintf(out, "\nAllowed sites\n");
  AllowedOrigins allowed;
  // With a root, only <root>/etc/xdg is read; a missing file leaves `source` empty, which is
  // reported as no site being served.
  if (r.empty()) {
    allowed = LoadAllowedOrigins();
  } else if (IsFile(r + "/etc/xdg/" + kAllowedOriginsFile)) {
    allowed.source = r + "/etc/xdg/" + kAllowedOriginsFile;
    allowed.origins = ParseAllowedOrigins(Read(allowed.source));
  }
  if (allowed.source.empty()) std::fprintf(out, "  no list installed (%s): no site is served\n", kAllowedOriginsFile);
  else std::fprintf(out, "  from %s\n", allowed.source.c_str());
  for (const std::string& origin : allowed.origins) std::fprintf(out, "  %s\n", origin.c_str());

  std::fprintf(out, "\nCard readers (PC/SC)\n");
  // The fallback name is used when components.conf does not set a library.
  const std::string pcscFile = ComponentSetting(r, "PCSC Library", "libpcsclite.so.1");
  CPcscLibrary pcsc;
  std::vector<std::string> readers;
  // Nothing is loaded that the engine would refuse: the same checks first.
  if (CheckPcscLibraryFile(pcscFile) == 89) {
    std::fprintf(out, "  %s: %s\n", pcscFile.c_str(), kRefused);
  } else if (!pcsc.Load(pcscFile)) {
    std::fprintf(out, "  %s cannot be loaded\n", pcscFile.c_str());
  } else if (pcsc.EstablishContext() != pcsc::kSuccess) {
    std::fprintf(out, "  no PC/SC service (pcscd) reachable\n");
  } else {
    const pcsc::LONG rv = pcsc.ListReaders(readers);
    // A failed listing and an empty one both print "none".
    if (rv != pcsc::kSuccess || readers.empty()) std::fprintf(out, "  none\n");
    for (const std::string& reader : readers) std::fprintf(out, "  %s\n", reader.c_str());
  }

  std::fprintf(out, "\nPKCS#11 modules\n");
  std::fprintf(out, "  cards and USB tokens:\n");
  // Each module has its own default when components.conf names none.
  CheckedPkcs11Tokens(ComponentSetting(r, "PKCS11 Module", DefaultPkcs11Module()), out);
  std::fprintf(out, "  GPK cards:\n");
  CheckedPkcs11Tokens(ComponentSetting(r, "GPK PKCS11 Module", DefaultGpkModule()), out);

  std::fprintf(out, "\nSupport log (Log=1 in %s)\n", kHostConfigFile);
  // With a root the log is always shown as off, because the switch is read from the real
  // configuration.
  const bool logging = r.empty() && CHostLog::SwitchedOnByConfiguration();
  std::fprintf(out, "  %s: %s\n", logging ? "on" : "off",
               CHostLog::Path().empty() ? "(no state directory known)" : CHostLog::Path().c_str());

  std::fprintf(out, "\nCertificate store (%s)\n  %s\n", SystemCertStoreName(),
               DescribeSystemCertStore().c_str());
  return 0;
}

}  // namespace quenta
