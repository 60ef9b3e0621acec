/*
 * Shared pieces of the help-desk report: reading whole files, pulling plain string values and
 * string arrays out of manifest JSON, and listing a PKCS#11 module's slots and tokens.
 * Pkcs11Tokens loads and initialises the module, asks for the slot list in two calls, and prints
 * one line per slot, with Trimmed cleaning the fixed-size text fields of each slot and token.
 */
#include "nmhost/diagnose.h"

#include <memory>
#include <vector>

#include "nmhost/diagnose_parts.h"
#include "platform/config_store.h"
#include "platform/pkcs11_module.h"

#ifndef QUENTA_COMPONENT_VERSION
// Used when the build does not set a version, so the report and pages still get a string.
#define QUENTA_COMPONENT_VERSION "unknown"
#endif

// What the diagnosis prints the same way on every system; the places each
// system looks at are in diagnose_posix.cpp and diagnose_win32.cpp.

namespace quenta {

namespace {

// PKCS#11 info fields are fixed-length and padded rather than terminated, so the copy keeps all
// `size` bytes and then drops trailing spaces and zero bytes. For example, a 64-byte description
// "Reader" plus 58 spaces becomes "Reader".
std::string Trimmed(const unsigned char* text, std::size_t size) {
  std::string s(reinterpret_cast<const char*>(text), size);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

const char* ComponentVersion() { return QUENTA_COMPONENT_VERSION; }

namespace diagnose {

std::string Read(const std::string& path) {
  std::string bytes;
  // A read failure gives the same empty string as an empty file, so callers cannot tell the two
  // apart.
  if (!ReadConfigFile(path, bytes)) bytes.clear();
  return bytes;
}

std::string JsonMember(const std::string& json, const std::string& name) {
  const std::size_t at = json.find("\"" + name + "\"");
  if (at == std::string::npos) return {};
  // The value is the first quoted string after the first colon that follows the name, so a
  // non-string value such as a number yields the next quoted text instead.
  const std::size_t open = json.find('"', json.find(':', at) + 1);
  if (open == std::string::npos) return {};
  const std::size_t close = json.find('"', open + 1);
  return close == std::string::npos ? std::string() : json.substr(open + 1, close - open - 1);
}

std::vector<std::string> JsonStrings(const std::string& json, const std::string& name) {
  std::vector<std::string> items;
  const std::size_t at = json.find("\"" + name + "\"");
  if (at == std::string::npos) return items;
  // The array ends at the first ']' after its '[', so a ']' inside one of its strings ends the
  // list early. For example, "a": ["x", "y"] yields x and y.
  const std::size_t open = json.find('[', at);
  const std::size_t close = open == std::string::npos ? open : json.find(']', open);
  if (close == std::string::npos) return items;
  for (std::size_t q = json.find('"', open); q < close; q = json.find('"', q)) {
    const std::size_t end = json.find('"', q + 1);
    if (end == std::string::npos || end > close) break;
    items.push_back(json.substr(q + 1, end - q - 1));
    q = end + 1;
  }
  return items;
}

void Pkcs11Tokens(const std::string& file, std::FILE* out) {
  if (file.empty()) {
    std::fprintf(out, "    (none configured)\n");
    return;
  }
  std::shared_ptr<CPkcs11Module> module;
  if (CPkcs11Module::Load(file, &module) != kOk) {
    std::fprintf(out, "    %s: cannot be loaded (missing, refused or not a PKCS#11 module)\n", file.c_str());
    return;
  }
  CPkcs11Initialisation use;
  const CK_RV rv = module->Initialize(&use);
  // A module already initialised by this process is still listed.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    std::fprintf(out, "    %s: C_Initialize failed (0x%lx)\n", file.c_str(), static_cast<unsigned long>(rv));
    return;
  }
  CK_FUNCTION_LIST_PTR f = module->Functions();
  CK_ULONG count = 0;
  // The usual two-call pattern: the first call only counts, the second fills. A failure in either
  // leaves zero slots, and the resize keeps only as many as the second call returned.
  if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) count = 0;
  std::vector<CK_SLOT_ID> slots(count);
  if (count && f->C_GetSlotList(CK_FALSE, slots.data(), &count) != CKR_OK) count = 0;
  slots.resize(count);
  std::fprintf(out, "    %s: %lu slot(s)\n", file.c_str(), static_cast<unsigned long>(count));
  for (CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO info{};
    if (f->C_GetSlotInfo(slot, &info) != CKR_OK) continue;
    std::string line = "      slot " + std::to_string(slot) + ": " +
                       Trimmed(info.slotDescription, sizeof info.slotDescription);
    CK_TOKEN_INFO token{};
    // Token details are asked for only when the slot reports a token present; a failing
    // C_GetTokenInfo is printed as "no token" too.
    if ((info.flags & CKF_TOKEN_PRESENT) && f->C_GetTokenInfo(slot, &token) == CKR_OK)
      line += ", token \"" + Trimmed(token.label, sizeof token.label) + "\" (" +
              Trimmed(token.manufacturerID, sizeof token.manufacturerID) + " " +
              Trimmed(token.model, sizeof token.model) + ")";
    else
      line += ", no token";
    std::fprintf(out, "%s\n", line.c_str());
  }
}

}  // namespace diagnose
}  // namespace quenta
