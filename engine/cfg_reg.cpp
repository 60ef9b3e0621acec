#include "engine/cfg_reg.h"

#include <cstring>

#include "base/result_codes.h"

// The operations every system shares; opening, reading and writing the
// store are the system's own (cfg_reg_files.cpp: configuration files;
// cfg_reg_registry.cpp: the Windows registry).

namespace quenta {

CCfgReg::CCfgReg(CfgRoot root, const char* subkey)
    : root_(root), has_subkey_(subkey != nullptr), subkey_(subkey ? subkey : "") {}

int CCfgReg::GetText(const char* name, std::string& out) {
  out.clear();
  unsigned char buffer[kTextBufferSize];
  unsigned long size = sizeof buffer;
  if (!GetParam(name, buffer, &size)) return kErrRegistryRead;
  const char* text = reinterpret_cast<const char*>(buffer);
  std::size_t n = 0;
  while (n < size && text[n]) ++n;
  out.assign(text, n);
  return kOk;
}

std::unique_ptr<std::vector<unsigned char>> CCfgReg::GetValue(const char* name) {
  auto data = std::make_unique<std::vector<unsigned char>>(kValueBufferSize);
  unsigned long size = kValueBufferSize;
  if (!GetParam(name, data->data(), &size)) return nullptr;
  data->resize(size);
  return data;
}

CCfgReg& MachineComponents() {
  static CCfgReg components(kHkeyLocalMachine, "SOFTWARE\\Norvale\\SmartCard\\Components");
  return components;
}

}  // namespace quenta
