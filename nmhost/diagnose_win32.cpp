/*
 * Prints a plain-text diagnosis of a Windows installation to out. It covers versions, each
 * browser's native messaging host registration and the manifest it points to, the installation
 * folder, browser policy and extension entries, the plug-in registration, allowed sites, machine
 * component values, card readers, PKCS#11 modules, the log switch and the certificate store. The
 * host registrations run first because they yield the extension ids that filter the later policy
 * and store checks, and the installation folder taken from the first machine-wide manifest.
 * Registry reads go through the scoped Key class, which closes its handle when it leaves scope.
 */
#include "nmhost/diagnose.h"

// The diagnosis on Windows: what the installer (packaging/windows) writes,
// read back from the registry and the installation folder, each place
// followed by OK or by what is wrong with it.

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "nmhost/diagnose_parts.h"
#include "nmhost/host_log.h"
#include "nmhost/origin_policy.h"
#include "platform/cert_store.h"
#include "platform/config_store.h"
#include "platform/dynlib.h"
#include "platform/pcsc.h"
#include "platform/pkcs11_module.h"
#include "platform/registry.h"

namespace quenta {

using diagnose::JsonMember;
using diagnose::kHostName;
using diagnose::JsonStrings;
using diagnose::Pkcs11Tokens;
using diagnose::Read;

namespace {

// Machine key whose values name the PC/SC library and the PKCS#11 modules; both the machine values
// section and ComponentSetting read it.
const char kComponentsKey[] = "SOFTWARE\\Norvale\\SmartCard\\Components";
const char kPluginKey[] = "SOFTWARE\\MozillaPlugins\\@norvale.pl/QuentaSign";
const char kPluginMimeKey[] =
    "SOFTWARE\\MozillaPlugins\\@norvale.pl/QuentaSign\\MimeTypes\\application/quenta-sign-plugin";
const char kGeckoId[] = "quenta-sign@norvale";

// True only for something that exists and is not a directory; a path that cannot be queried yields
// INVALID_FILE_ATTRIBUTES and so false.
bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Everything before the last slash of either kind, e.g. "a\\b\\c.json" gives "a\\b"; a bare name
// with no slash gives an empty string.
std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Absolute means a drive letter followed by a separator ("C:\\x") or a leading pair of
// backslashes; "C:x" and "\\x" count as relative.
bool IsAbsolute(const std::string& path) {
  return (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
         path.rfind("\\\\", 0) == 0;
}

// Case-insensitive with forward slashes read as backslashes, so "C:/App/Host.exe" equals
// "c:\\app\\host.exe"; taking the strings by value keeps the caller's copies unfolded.
bool SamePath(std::string a, std::string b) {
  for (std::string* s : {&a, &b})
    for (char& c : *s) c = c == '/' ? '\\' : static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

const char* RootName(registry::Root root) {
  return root == registry::kLocalMachine ? "HKLM" : "HKCU";
}

// A key opened for reading, closed when it goes.
class Key {
 public:
  // The handle is null when the key cannot be opened; String() then answers false and open() tells
  // the two cases apart.
  Key(registry::Root root, const std::string& subkey)
      : key_(registry::OpenKey(root, subkey, registry::kAccessRead)) {}
  ~Key() { registry::CloseKey(key_); }
  // Not copyable, so exactly one object closes each handle.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  bool open() const { return key_ != nullptr; }
  bool String(const char* name, std::string& text) const {
    return key_ && registry::QueryString(key_, name, text);
  }
  std::vector<std::string> Values() const { return registry::ValueNames(key_); }
  std::vector<std::string> Subkeys() const { return registry::SubkeyNames(key_); }
  void* get() const { return key_; }

 private:
  void* key_;
};

// The JSON text of a manifest path as a file name: "\\" is one backslash.
std::string JsonPath(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '/')) ++i;
    out += text[i];
  }
  return out;
}

// One browser's host registration: the key's value names the manifest, the
// manifest's "path" the host (relative to the manifest's folder when not
// absolute). Returns the extensions the manifest lets in.
std::vector<std::string> HostRegistration(const char* browser, const std::string& subkey,
                                          const DiagnosePaths& p, std::FILE* out,
                                          std::string* installDir) {
  std::vector<std::string> allowed;
  bool any = false;
  // The current user's registration is visited before the machine's; both are reported when both
  // exist, and the allowed lists of both are collected.
  for (registry::Root root : {registry::kCurrentUser, registry::kLocalMachine}) {
    Key key(root, subkey + "\\" + kHostName);
    std::string manifest;
    // The manifest path is the key's unnamed default value; a missing key or value skips this
    // root.
    if (!key.String("", manifest)) continue;
    any = true;
    std::fprintf(out, "  %s (%s\\%s\\%s)\n", browser, RootName(root), subkey.c_str(), kHostName);
    if (!IsFile(manifest)) {
      std::fprintf(out, "    manifest %s: MISSING\n", manifest.c_str());
      continue;
    }
    std::fprintf(out, "    manifest %s: OK\n", manifest.c_str());
    const std::string json = Read(manifest);
    std::string host = JsonPath(JsonMember(json, "path"));
    // A relative host path is joined to the manifest's folder, e.g. C:\\App\\m.json with
    // "host.exe" gives C:\\App\\host.exe; an empty path is left as it is.
    if (!host.empty() && !IsAbsolute(host)) host = Folder(manifest) + "\\" + host;
    std::fprintf(out, "    host %s: %s%s\n", host.c_str(), IsFile(host) ? "OK" : "MISSING",
                 SamePath(host, p.hostProgram) ? " (this program)" : "");
    // Only the first machine-wide manifest found sets the installation folder; later browsers see
    // it non-empty and leave it alone.
    if (root == registry::kLocalMachine && installDir->empty()) *installDir = Folder(manifest);
    // When the manifest mentions allowed_extensions that list is read, otherwise allowed_origins,
    // so each manifest reports one form.
    const char* member = json.find("\"allowed_extensions\"") != std::string::npos
                             ? "allowed_extensions" : "allowed_origins";
    const std::vector<std::string> items = JsonStrings(json, member);
    for (const std::string& item : items) std::fprintf(out, "    %s: %s\n", member, item.c_str());
    if (items.empty()) std::fprintf(out, "    %s: NONE\n", member);
    allowed.insert(allowed.end(), items.begin(), items.end());
  }
  // Printed only when neither root had a manifest value; the hint names the machine-wide key.
  if (!any)
    std::fprintf(out, "  %-15s not registered (HKLM\\%s\\%s)\n", browser, subkey.c_str(), kHostName);
  return allowed;
}

// The id of "chrome-extension://ID/".
std::string ExtensionIdOf(const std::string& origin) {
  const std::string scheme = "chrome-extension://";
  // Any other scheme gives an empty id, which the caller drops.
  if (origin.rfind(scheme, 0) != 0) return {};
  // The 32 characters after the scheme, fewer if the origin is shorter; the trailing slash is not
  // required.
  return origin.substr(scheme.size(), 32);
}

// True when any non-empty id appears anywhere in text, e.g. an entry "ID;update-url" matches ID.
bool Names(const std::vector<std::string>& ids, const std::string& text) {
  for (const std::string& id : ids)
    if (!id.empty() && text.find(id) != std::string::npos) return true;
  return false;
}

// The values of a list policy that name one of `ids` (the whole list when
// `ids` is empty: Firefox's add-on paths).
void ListPolicy(const char* what, const std::string& subkey, const std::vector<std::string>& ids,
                bool checkFile, std::FILE* out) {
  Key key(registry::kLocalMachine, subkey);
  bool any = false;
  for (const std::string& name : key.Values()) {
    std::string value;
    // Unreadable values are skipped; with ids given, only values that mention one of them are
    // listed.
    if (!key.String(name.c_str(), value) || (!ids.empty() && !Names(ids, value))) continue;
    std::string verdict = "OK";
    // Only absolute paths are checked on disk; relative entries and URLs are reported as OK.
    if (checkFile && IsAbsolute(value) && !IsFile(value)) verdict = "MISSING FILE";
    std::fprintf(out, "  %s (HKLM\\%s, %s): %s: %s\n", what, subkey.c_str(), name.c_str(),
                 value.c_str(), verdict.c_str());
    any = true;
  }
  if (!any) std::fprintf(out, "  %s: none (HKLM\\%s)\n", what, subkey.c_str());
}

// The browsers' external-extension entries of the store route.
void StoreEntries(const char* what, const std::string& subkey, const std::vector<std::string>& ids,
                  std::FILE* out) {
  Key key(registry::kLocalMachine, subkey);
  bool any = false;
  for (const std::string& id : key.Subkeys()) {
    // Only subkeys named exactly like a known id are reported, so an empty ids list reports none.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    Key entry(registry::kLocalMachine, subkey + "\\" + id);
    std::string url;
    const bool ok = entry.String("update_url", url);
    std::fprintf(out, "  %s (HKLM\\%s\\%s): update_url %s: %s\n", what, subkey.c_str(), id.c_str(),
                 ok ? url.c_str() : "(none)", ok ? "OK" : "NO UPDATE URL");
    any = true;
  }
  if (!any) std::fprintf(out, "  %s: none (HKLM\\%s)\n", what, subkey.c_str());
}

// A missing key, a missing value and an empty value all yield the fallback.
std::string ComponentSetting(const char* name, const char* fallback) {
  Key key(registry::kLocalMachine, kComponentsKey);
  std::string value;
  return key.String(name, value) && !value.empty() ? value : std::string(fallback);
}

// A PKCS#11 module as the device search finds it: the setting (or the
// default name), the file it stands for, the check made before loading it,
// and then the module's slots and tokens.
void DescribePkcs11Module(const char* what, const std::string& setting, const char* fallback,
                          std::FILE* out) {
  // An empty setting means the default module name is used, and the line marks it as such.
  const std::string name = setting.empty() ? fallback : setting;
  std::fprintf(out, "  %s: %s%s\n", what, name.c_str(), setting.empty() ? " (default)" : "");
  const std::string path = ModuleFilePath(name);
  // The check's result picks the report: 0 lists slots and tokens, -1 is not found, any other
  // value is refused.
  switch (CheckModuleFile(path)) {
    case 0:
      Pkcs11Tokens(path, out);
      break;
    case -1:
      std::fprintf(out,
                   "    %s: NOT FOUND (no such file, or no version information: the card's or "
                   "token's software is not installed)\n",
                   path.c_str());
      break;
    default:
      std::fprintf(out, "    %s: REFUSED (its version information names no pkcs11.dll)\n",
                   path.c_str());
      break;
  }
}

}  // namespace

DiagnosePaths DiagnosePaths::Installed(const std::string& hostProgram) {
  DiagnosePaths p;
  // The program's own file: the caller's guess has no ".exe".
  const std::string self = ProgramPath();
  // If ProgramPath comes back empty, the caller's guess is used as given.
  p.hostProgram = self.empty() ? hostProgram : self;
  p.extensionDir = Folder(p.hostProgram) + "\\extension";
  return p;
}

int PrintDiagnosis(const DiagnosePaths& p, std::FILE* out) {
  std::fprintf(out, "Quenta Sign diagnostics (Windows)\n\n");
  std::fprintf(out, "Versions\n");
  std::fprintf(out, "  component (as pages see it): %s\n", ComponentVersion());
  std::fprintf(out, "  host: %s %s\n", p.hostProgram.c_str(), ComponentVersion());

  std::fprintf(out, "\nHost manifests (%s)\n", kHostName);
  std::string installDir;
  // The first browser is queried before the other two, so its machine-wide manifest decides
  // installDir when several exist.
  std::vector<std::string> chromium =
      HostRegistration("Google Chrome", "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts", p, out, &installDir);
  const std::vector<std::string> edge =
      HostRegistration("Microsoft Edge", "SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts", p, out, &installDir);
  // Its allowed list is not kept: extension ids come only from chrome-extension origins.
  HostRegistration("Firefox", "SOFTWARE\\Mozilla\\NativeMessagingHosts", p, out, &installDir);
  chromium.insert(chromium.end(), edge.begin(), edge.end());
  std::vector<std::string> ids;
  // Duplicate ids are dropped, e.g. one origin listed in two manifests yields one id.
  for (const std::string& origin : chromium) {
    const std::string id = ExtensionIdOf(origin);
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }

  std::fprintf(out, "\nInstallation\n");
  // With no machine-wide manifest, the host program's own folder is used.
  if (installDir.empty()) installDir = Folder(p.hostProgram);
  std::fprintf(out, "  folder: %s\n", installDir.c_str());
  const std::string bankId = Read(installDir + "\\extension\\extension-id");
  if (!bankId.empty())
    std::fprintf(out, "  extension id (bank's key): %s", bankId.c_str());
  for (const char* file : {"extension\\quenta-sign.xpi", "extension\\update.xml"}) {
    const std::string path = installDir + "\\" + file;
    std::fprintf(out, "  %s: %s\n", path.c_str(), IsFile(path) ? "OK" : "not installed");
  }

  std::fprintf(out, "\nBrowser policies and extension entries\n");
  // With no ids, ListPolicy treats the empty filter as none and prints every force-install entry.
  if (ids.empty()) std::fprintf(out, "  (no extension id known: no Chrome or Edge host manifest)\n");
  ListPolicy("Chrome force-install", "SOFTWARE\\Policies\\Google\\Chrome\\ExtensionInstallForcelist",
             ids, false, out);
  ListPolicy("Edge force-install", "SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist",
             ids, false, out);
  // The add-on install list is never filtered, and its absolute paths are checked as files.
  ListPolicy("Firefox add-on install", "SOFTWARE\\Policies\\Mozilla\\Firefox\\Extensions\\Install",
             {}, true, out);
  // Unlike the policy lists, the store entries print nothing matched when ids is empty.
  StoreEntries("Chrome store entry", "SOFTWARE\\Google\\Chrome\\Extensions", ids, out);
  StoreEntries("Edge store entry", "SOFTWARE\\Microsoft\\Edge\\Extensions", ids, out);
  std::fprintf(out, "  (Firefox add-on id: %s)\n", kGeckoId);

  std::fprintf(out, "\nPlug-in (NPAPI)\n");
  {
    Key plugin(registry::kLocalMachine, kPluginKey);
    std::string path, version;
    // The Path value decides whether the plug-in counts as registered; an absent Version prints as
    // an empty string.
    if (!plugin.String("Path", path)) {
      std::fprintf(out, "  not registered (HKLM\\%s)\n", kPluginKey);
    } else {
      plugin.String("Version", version);
      std::fprintf(out, "  HKLM\\%s: version %s\n", kPluginKey, version.c_str());
      std::fprintf(out, "  module %s: %s\n", path.c_str(), IsFile(path) ? "OK" : "MISSING");
      std::fprintf(out, "  MIME type application/quenta-sign-plugin: %s\n",
                   Key(registry::kLocalMachine, kPluginMimeKey).open() ? "OK" : "NOT REGISTERED");
    }
  }

  std::fprintf(out, "\nAllowed sites\n");
  const AllowedOrigins allowed = LoadAllowedOrigins();
  // An empty source means no list was loaded; the expected location is shown with backslashes
  // only.
  if (allowed.source.empty()) {
    std::string expected = Folder(p.hostProgram) + "\\" + kAllowedOriginsFile;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    std::fprintf(out, "  no list installed (%s): no site is served\n", expected.c_str());
  } else {
    std::fprintf(out, "  from %s: OK\n", allowed.source.c_str());
  }
  for (const std::string& origin : allowed.origins) std::fprintf(out, "  %s\n", origin.c_str());

  std::fprintf(out, "\nMachine values (HKLM\\%s)\n", kComponentsKey);
  {
    Key components(registry::kLocalMachine, kComponentsKey);
    // When the key is missing, this single line replaces the per-name lines below.
    if (!components.open()) std::fprintf(out, "  none: the key is missing\n");
    for (const char* name : {"GemPCKey USB", "GemPCTwin USB", "PCSC Library", "PKCS11 Module",
                             "GPK PKCS11 Module"}) {
      std::string value;
      if (components.String(name, value))
        std::fprintf(out, "  %-18s %s\n", name, value.c_str());
      else if (components.open())
        std::fprintf(out, "  %-18s (not set)\n", name);
    }
    std::vector<std::string> tokens;
    // Each entry of the multi-string Tokens value prints on a line of its own.
    if (components.open() && registry::QueryMultiString(components.get(), "Tokens", tokens))
      for (const std::string& atr : tokens) std::fprintf(out, "  %-18s %s\n", "Tokens", atr.c_str());
  }

  std::fprintf(out, "\nCard readers (PC/SC)\n");
  const std::string pcscFile = ComponentSetting("PCSC Library", pcsc::kDefaultLibrary);
  CPcscLibrary pcsc;
  std::vector<std::string> readers;
  pcsc::LONG rv = 0;
  // Each step runs only after the previous one succeeded (load, context, list readers); the first
  // failure prints its reason and ends the section.
  if (!pcsc.Load(pcscFile)) {
    std::fprintf(out, "  %s cannot be loaded: %s\n", pcscFile.c_str(), LibraryError().c_str());
  } else if ((rv = pcsc.EstablishContext()) != pcsc::kSuccess) {
    std::fprintf(out, "  no smart card service reachable through %s (0x%08lx)\n", pcscFile.c_str(),
                 static_cast<unsigned long>(rv));
  } else {
    rv = pcsc.ListReaders(readers);
    // A failed listing and an empty one both print none.
    if (rv != pcsc::kSuccess || readers.empty()) std::fprintf(out, "  none\n");
    for (const std::string& reader : readers) std::fprintf(out, "  %s\n", reader.c_str());
  }

  std::fprintf(out, "\nPKCS#11 modules\n");
  // An empty fallback makes an unset value come back empty, so DescribePkcs11Module can mark the
  // default.
  DescribePkcs11Module("cards and USB tokens", ComponentSetting("PKCS11 Module", ""),
                       DefaultPkcs11Module(), out);
  DescribePkcs11Module("GPK cards", ComponentSetting("GPK PKCS11 Module", ""),
                       DefaultGpkModule(), out);

  std::fprintf(out, "\nSupport log (Log=1 in %s)\n", kHostConfigFile);
  const bool logging = CHostLog::SwitchedOnByConfiguration();
  std::fprintf(out, "  %s: %s\n", logging ? "on" : "off",
               CHostLog::Path().empty() ? "(no local application data folder known)"
                                        : CHostLog::Path().c_str());

  std::fprintf(out, "\nCertificate store (%s)\n  %s\n", SystemCertStoreName(),
               DescribeSystemCertStore().c_str());
  // Problems appear only in the printed text; the function itself returns 0.
  return 0;
}

}  // namespace quenta
