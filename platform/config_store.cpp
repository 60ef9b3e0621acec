/*
 * Reads, edits and writes the line-based configuration format. Parse splits bytes into lines and
 * keeps each line's raw text; for entries it also keeps the decoded name, value and list flag.
 * Serialise writes entries back through the escape functions and every other line verbatim. Get
 * folds all lines of a name into one value, and Set and Remove rebuild the line vector.
 * FindConfigValue repeats Get's folding straight over the bytes, decoding only lines whose leading
 * bytes pass MayBeNamed. SubkeyToRelativePath and UserConfigPath turn a backslash-separated subkey
 * into a path under the user's configuration directory.
 */
#include "platform/config_store.h"

#include <cstring>
#include <utility>

// The file format and the names of the files; reading and writing them is
// the system's own (config_files_posix.cpp, config_files_win32.cpp).

namespace quenta {

namespace {

// Either case of letter gives 10 to 15; -1 marks a non-hex byte, which DecodeEscape turns into a
// failed escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes one escape sequence starting at line[i] == '\\'. Advances i past
// it. false for an unknown or truncated escape.
bool DecodeEscape(const std::string& line, std::size_t& i, std::string& out) {
  // A backslash as the last byte of a line is a truncated escape, so the whole line fails to parse
  // and survives only as raw text.
  if (i + 1 >= line.size()) return false;
  char c = line[i + 1];
  switch (c) {
    case '\\': out += '\\'; break;
    case '=': out += '='; break;
    case '[': out += '['; break;
    case '#': out += '#'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'x': {
      // Both digits must lie inside the line. For "\x41", hi is 4 and lo is 1, giving 4*16+1 = 65;
      // i then moves past the backslash, the 'x' and both digits.
      if (i + 3 >= line.size()) return false;
      int hi = HexDigit(line[i + 2]);
      int lo = HexDigit(line[i + 3]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 4;
      return true;
    }
    default: return false;
  }
  // The single-letter escapes are two bytes long.
  i += 2;
  return true;
}

// Bytes 0x80 and above are not control bytes, so UTF-8 or other non-ASCII text is written
// unescaped.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendControlEscape(unsigned char c, std::string& out) {
  static const char kDigits[] = "0123456789ABCDEF";
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\x";
      // For 0x1B, 0x1B>>4 is 1 and 0x1B&15 is 11, giving "\x1B" with upper-case digits that
      // HexDigit reads back.
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
  }
}

// Parses one line (without its line feed). false when it is not an entry.
bool ParseEntry(const std::string& line, std::string& name, std::string& value,
                bool& list_item) {
  name.clear();
  value.clear();
  list_item = false;
  std::size_t i = 0;
  bool separated = false;
  // The name ends at the first unescaped '=' or "[]=". An escaped '\=' or '\[' stays in the name,
  // so "a\[]=x" is a plain entry named "a[]"; a '[' not followed by "]=" is an ordinary name byte.
  while (i < line.size()) {
    char c = line[i];
    if (c == '\\') {
      if (!DecodeEscape(line, i, name)) return false;
    } else if (c == '=') {
      ++i;
      separated = true;
      break;
    } else if (c == '[' && i + 2 < line.size() && line[i + 1] == ']' && line[i + 2] == '=') {
      list_item = true;
      i += 3;
      separated = true;
      break;
    } else {
      name += c;
      ++i;
    }
  }
  // A line without a separator, such as "abc", is not an entry.
  if (!separated) return false;
  // The value runs to the end of the line, and any further '=' is literal. A bad escape rejects
  // the whole line, which is then kept raw.
  while (i < line.size()) {
    if (line[i] == '\\') {
      if (!DecodeEscape(line, i, value)) return false;
    } else {
      value += line[i++];
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// ConfigDocument

ConfigDocument ConfigDocument::Parse(const std::string& bytes) {
  ConfigDocument doc;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    // start becomes end+1, so after the last line it passes the end; a final line feed therefore
    // adds no empty line.
    if (end == std::string::npos) end = bytes.size();  // last line without a line feed
    Line line;
    line.raw = bytes.substr(start, end - start);
    start = end + 1;
    std::string text = line.raw;
    // raw keeps the "\r", so comments and unparsable lines are rewritten with it, while entries
    // are rewritten without it.
    if (!text.empty() && text.back() == '\r') text.pop_back();  // tolerate CRLF files
    if (!text.empty() && text[0] != '#')
      line.entry = ParseEntry(text, line.name, line.value, line.list_item);
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::string ConfigDocument::Serialise() const {
  std::string out;
  for (const Line& line : lines_) {
    if (line.entry) {
      out += EscapeConfigName(line.name);
      out += line.list_item ? "[]=" : "=";
      out += EscapeConfigValue(line.value);
    } else {
      out += line.raw;
    }
    // Every line gets a line feed, so a file whose last line had none gains one when rewritten.
    out += '\n';
  }
  return out;
}

bool ConfigDocument::Get(const std::string& name, ConfigValue& value) const {
  bool found = false;
  ConfigValue result;
  for (const Line& line : lines_) {
    // For the lines "k[]=a", "k[]=b", "k=c", "k[]=d": a and b build a list, c replaces it as a
    // plain string, and d starts a new list, so the result is the list ["d"]. value is left
    // untouched when the name is absent.
    if (!line.entry || line.name != name) continue;
    if (line.list_item) {
      if (!found || !result.is_list) {
        result.is_list = true;
        result.items.clear();
      }
      result.items.push_back(line.value);
    } else {
      result.is_list = false;
      result.items.assign(1, line.value);
    }
    found = true;
  }
  if (found) value = std::move(result);
  return found;
}

void ConfigDocument::Set(const std::string& name, const ConfigValue& value) {
  std::vector<Line> replacement;
  if (value.is_list) {
    for (const std::string& item : value.items) {
      Line line;
      line.entry = true;
      line.list_item = true;
      line.name = name;
      line.value = item;
      replacement.push_back(std::move(line));
    }
  } else {
    Line line;
    line.entry = true;
    line.name = name;
    // A non-list value with no items is stored as an empty string.
    line.value = value.items.empty() ? std::string() : value.items.front();
    replacement.push_back(std::move(line));
  }

  std::vector<Line> kept;
  kept.reserve(lines_.size() + replacement.size());
  bool placed = false;
  for (Line& line : lines_) {
    // Every line of the name is dropped, and the replacement takes the place of the first one. For
    // an empty list, placed is set but nothing is inserted, so the name disappears.
    if (line.entry && line.name == name) {
      if (!placed) {
        for (Line& r : replacement) kept.push_back(std::move(r));
        placed = true;
      }
      continue;
    }
    kept.push_back(std::move(line));
  }
  // An absent name is appended after all existing lines.
  if (!placed)
    for (Line& r : replacement) kept.push_back(std::move(r));
  lines_.swap(kept);
}

void ConfigDocument::SetString(const std::string& name, const std::string& text) {
  ConfigValue value;
  value.items.push_back(text);
  Set(name, value);
}

bool ConfigDocument::Remove(const std::string& name) {
  std::size_t before = lines_.size();
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_)
    if (!(line.entry && line.name == name)) kept.push_back(std::move(line));
  lines_.swap(kept);
  // The result is true only when at least one line was dropped.
  return lines_.size() != before;
}

std::vector<std::string> ConfigDocument::Names() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    if (!line.entry) continue;
    // A linear search over the names found so far keeps the order of first appearance, at a cost
    // that grows with the square of the number of distinct names.
    bool seen = false;
    for (const std::string& n : names)
      if (n == line.name) { seen = true; break; }
    if (!seen) names.push_back(line.name);
  }
  return names;
}

// ---------------------------------------------------------------------------
// Lookup without the document

namespace {

// Whether the line text[0..n) (line feed and a final "\r" removed) may be an
// entry named `name`. false only when its name part, read as ParseEntry reads
// it, already differs: a plain byte that differs from the name's, a name
// longer than `name`, a separator too early, or no separator at all. An
// escape gives true: the caller then decodes the line.
bool MayBeNamed(const char* text, std::size_t n, const std::string& name) {
  const std::size_t m = name.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // With an escape, the decoded name cannot be compared byte by byte, so the line is left to
    // ParseEntry.
    if (c == '\\') return true;
    // For the name "ab": "ab=1" reaches '=' at i 2 == m and gives true; "a=1" separates at 1 and
    // gives false; "abc=1" fails at 'c' because i >= m.
    if (c == '=' || (c == '[' && i + 2 < n && text[i + 1] == ']' && text[i + 2] == '='))
      return i == m;
    if (i >= m || c != name[i]) return false;
  }
  return false;  // no separator: not an entry
}

}  // namespace

bool FindConfigValue(const std::string& bytes, const std::string& name, ConfigValue& value) {
  bool found = false;
  ConfigValue result;
  std::string lineName, lineValue, text;
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t start = 0;
  while (start < size) {
    const void* lf = std::memchr(data + start, '\n', size - start);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    const std::size_t lineStart = start;
    start = end + 1;
    std::size_t n = end - lineStart;
    // n drops the "\r" so MayBeNamed and ParseEntry see the same text that Parse would.
    if (n && data[lineStart + n - 1] == '\r') --n;  // as Parse: CRLF files
    if (!n || data[lineStart] == '#') continue;
    if (!MayBeNamed(data + lineStart, n, name)) continue;
    text.assign(data + lineStart, n);
    bool listItem = false;
    // The decoded name is compared again because MayBeNamed also passes escaped lines that turn
    // out to name something else.
    if (!ParseEntry(text, lineName, lineValue, listItem) || lineName != name) continue;
    // The same rules as Get.
    if (listItem) {
      if (!found || !result.is_list) {
        result.is_list = true;
        result.items.clear();
      }
      result.items.push_back(lineValue);
    } else {
      result.is_list = false;
      result.items.assign(1, lineValue);
    }
    found = true;
  }
  if (found) value = std::move(result);
  return found;
}

// ---------------------------------------------------------------------------
// Escaping

std::string EscapeConfigName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // '[' is always escaped so that "[]=" can never appear inside a name; '#' is escaped only in
    // first place, since only a leading '#' makes a comment line.
    if (c == '\\') out += "\\\\";
    else if (c == '=') out += "\\=";
    else if (c == '[') out += "\\[";
    else if (c == '#' && i == 0) out += "\\#";
    else if (IsControl(c)) AppendControlEscape(c, out);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string EscapeConfigValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    // '=' and '[' need no escape in values, because after the separator ParseEntry takes them
    // literally.
    if (c == '\\') out += "\\\\";
    else if (IsControl(c)) AppendControlEscape(c, out);
    else out += ch;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Locations

bool SubkeyToRelativePath(const char* subkey, std::string& relative) {
  relative.clear();
  if (!subkey) return false;
  std::vector<std::string> parts;
  std::string s(subkey);
  std::size_t start = 0;
  // The `<=` also visits the part after a trailing backslash, which is empty and skipped; "\A\\B\"
  // therefore yields "a/b.conf".
  while (start <= s.size()) {
    std::size_t end = s.find('\\', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    // Lower-casing happens before the checks, so "SOFTWARE" is dropped like "software".
    for (char& c : part)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // With "." and ".." refused, and no '/' inside a component, the result cannot climb out of the
    // configuration directory.
    if (part == "." || part == ".." || part.find('/') != std::string::npos) return false;
    parts.push_back(part);
  }
  // Only the first component is compared, so "Software\Software" keeps the second one.
  if (!parts.empty() && parts.front() == "software") parts.erase(parts.begin());
  if (parts.empty()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) relative += '/';
    relative += parts[i];
  }
  relative += ".conf";
  return true;
}

std::string UserConfigPath(const std::string& relative) {
  std::string home = UserConfigHome();
  // An unknown home or an empty relative path gives an empty result rather than a bare directory.
  if (home.empty() || relative.empty()) return std::string();
  return home + "/" + relative;
}

}  // namespace quenta
