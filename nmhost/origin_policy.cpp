/*
 * Reads the machine's list of allowed origins, one per line, and checks the shape of origin
 * strings.
 */
#include "nmhost/origin_policy.h"

#include "platform/config_store.h"

namespace quenta {

std::vector<std::string> ParseAllowedOrigins(const std::string& bytes) {
  std::vector<std::string> list;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    list.push_back(line.substr(first, last - first + 1));
  }
  return list;
}

AllowedOrigins LoadAllowedOrigins() {
  AllowedOrigins allowed;
  const std::string path = FindSystemConfigFile(kAllowedOriginsFile);
  std::string bytes;
  // When no file is found or it cannot be read, both source and the list stay empty.
  if (path.empty() || !ReadConfigFile(path, bytes)) return allowed;
  allowed.source = path;
  allowed.origins = ParseAllowedOrigins(bytes);
  return allowed;
}

bool LooksLikeOrigin(const std::string& origin) {
  std::size_t rest;
  if (origin.rfind("https://", 0) == 0) rest = 8;
  else if (origin.rfind("http://", 0) == 0) rest = 7;
  else return false;
  if (origin.size() == rest || origin.size() > 512) return false;
  for (std::size_t i = rest; i < origin.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(origin[i]);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quenta
