/*
 * Parses JSON text into JsonValue trees with a recursive-descent Parser, writes strings back out
 * as JSON, and checks or repairs UTF-8. ParseJson resets the output, then Parser walks the bytes
 * with one cursor i_ and dispatches on the first byte of each value. Nesting depth is checked
 * where each object or array opens, and only the first failure's message and byte offset are kept.
 * Strings are decoded to UTF-8: plain runs are found in bulk by PlainAsciiEnd and checked with
 * Utf8SequenceLength. A JsonValue passes its string text to SecureWipe when it is destroyed.
 */
#include "nmhost/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/encoding.h"
#include "base/secure.h"

namespace quenta {

namespace {

// Encodes a code point in one to four bytes, chosen by its range; for example U+00E9 gives 0xC3
// 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Roughly the power of ten of a well-formed JSON number's first significant
// digit: enough to tell an overflow from an underflow.
long DecimalMagnitude(const char* p, const char* end) {
  // Traced: "1e400" gives intDigits 1 and exponent 400, so 401 means an overflow; "0.00012e-400"
  // gives fracZeros 3, so -403 means an underflow. Leading integer zeros are not counted.
  if (p < end && *p == '-') ++p;
  long intDigits = 0, fracZeros = 0;
  bool significant = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') significant = true;
    if (significant) ++intDigits;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (*p != '0') significant = true;
      if (!significant) ++fracZeros;
    }
  }
  long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
      if (exponent < 1000000000L) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  return intDigits > 0 ? exponent + intDigits : exponent - fracZeros;
}

class Parser {
 public:
  Parser(const char* text, std::size_t length)
      : p_(reinterpret_cast<const unsigned char*>(text)), n_(length) {}

  // Whitespace may surround the single top-level value; any other bytes after it are an error.
  bool Parse(JsonValue* out, std::string* error) {
    SkipSpace();
    bool ok = ParseValue(out, 0);
    if (ok) {
      SkipSpace();
      if (i_ != n_) ok = Fail("unexpected text after the value");
    }
    // Errors read like "invalid number at byte 7", where the offset is where the first failure was
    // recorded.
    if (!ok && error) *error = error_ + " at byte " + std::to_string(errorAt_);
    return ok;
  }

 private:
  // Only the first failure is kept, so callers unwinding after a nested failure return false
  // without overwriting it.
  bool Fail(const char* what) {
    if (error_.empty()) {
      error_ = what;
      errorAt_ = i_;
    }
    return false;
  }

  void SkipSpace() {
    while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\t' || p_[i_] == '\n' || p_[i_] == '\r')) ++i_;
  }

  // On a mismatch i_ is not advanced, so the error offset points at the literal's first byte;
  // "tru" at the end of input fails the same way.
  bool Literal(const char* word) {
    std::size_t k = 0;
    for (; word[k]; ++k)
      if (i_ + k >= n_ || p_[i_ + k] != static_cast<unsigned char>(word[k]))
        return Fail("invalid literal");
    i_ += k;
    return true;
  }

  // depth counts open containers; objects and arrays receive depth + 1, so the limit is checked
  // where a container opens.
  bool ParseValue(JsonValue* out, int depth) {
    if (i_ >= n_) return Fail("unexpected end of input");
    switch (p_[i_]) {
      case '{': return ParseObject(out, depth + 1);
      case '[': return ParseArray(out, depth + 1);
      case '"': out->type = JsonValue::kString; return ParseString(&out->text);
      case 't': out->type = JsonValue::kBool; out->boolValue = true; return Literal("true");
      case 'f': out->type = JsonValue::kBool; out->boolValue = false; return Literal("false");
      case 'n': out->type = JsonValue::kNull; return Literal("null");
      default:
        if (p_[i_] == '-' || (p_[i_] >= '0' && p_[i_] <= '9')) return ParseNumber(out);
        return Fail("unexpected character");
    }
  }

  bool ParseObject(JsonValue* out, int depth) {
    if (depth > kJsonMaxDepth) return Fail("nesting too deep");
    out->type = JsonValue::kObject;
    ++i_;
    SkipSpace();
    if (i_ < n_ && p_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (i_ >= n_ || p_[i_] != '"') return Fail("expected a member name");
      std::string name;
      if (!ParseString(&name)) return false;
      // A repeated name is an error rather than the last one winning, so Find's first match is the
      // only one.
      if (out->Find(name)) return Fail("duplicate member name");
      SkipSpace();
      if (i_ >= n_ || p_[i_] != ':') return Fail("expected ':'");
      ++i_;
      SkipSpace();
      // The member is added before its value is parsed, so the value is built in place.
      out->members.emplace_back(std::move(name), JsonValue());
      if (!ParseValue(&out->members.back().second, depth)) return false;
      SkipSpace();
      if (i_ < n_ && p_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < n_ && p_[i_] == '}') {
        ++i_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool ParseArray(JsonValue* out, int depth) {
    if (depth > kJsonMaxDepth) return Fail("nesting too deep");
    out->type = JsonValue::kArray;
    ++i_;
    SkipSpace();
    if (i_ < n_ && p_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      SkipSpace();
      // The slot is added before the value is parsed; a trailing comma, as in [1,], fails here
      // because ']' does not start a value.
      out->items.emplace_back();
      if (!ParseValue(&out->items.back(), depth)) return false;
      SkipSpace();
      if (i_ < n_ && p_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < n_ && p_[i_] == ']') {
        ++i_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  bool Digits() {
    std::size_t start = i_;
    while (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool ParseNumber(JsonValue* out) {
    std::size_t start = i_;
    if (p_[i_] == '-') ++i_;
    // A leading zero ends the integer part: in "012" only "0" is consumed, and the caller then
    // fails on the "1" as text after the value.
    if (i_ < n_ && p_[i_] == '0') {
      ++i_;
    } else if (!Digits()) {
      return Fail("invalid number");
    }
    if (i_ < n_ && p_[i_] == '.') {
      ++i_;
      if (!Digits()) return Fail("invalid number");
    }
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
      ++i_;
      if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
      if (!Digits()) return Fail("invalid number");
    }
    const char* first = reinterpret_cast<const char*>(p_ + start);
    const char* last = reinterpret_cast<const char*>(p_ + i_);
    double value = 0;
    // The grammar has already been checked, so from_chars sees exactly the number's bytes; "1e400"
    // reports out of range and is mapped below.
    std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range) {
      // Grammatically fine but beyond a double: an overflow becomes an
      // infinity, an underflow zero, as JavaScript reads them.
      bool negative = *first == '-';
      value = DecimalMagnitude(first, last) > 0 ? (negative ? -HUGE_VAL : HUGE_VAL)
                                                : (negative ? -0.0 : 0.0);
    } else if (r.ec != std::errc() || r.ptr != last) {
      // Moves the error offset back to the number's first byte.
      i_ = start;
      return Fail("invalid number");
    }
    out->type = JsonValue::kNumber;
    out->number = value;
    return true;
  }

  bool Hex4(unsigned* unit) {
    // Four hex digits must remain; on a bad digit i_ stays at the first of them.
    if (n_ - i_ < 4) return Fail("truncated \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = p_[i_ + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return Fail("invalid \\u escape");
    }
    i_ += 4;
    *unit = v;
    return true;
  }

  bool ParseString(std::string* out) {
    ++i_;  // opening quote
    for (;;) {
      if (i_ >= n_) return Fail("unterminated string");
      unsigned char c = p_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return Fail("control character in string");
      if (c == '\\') {
        if (++i_ >= n_) return Fail("unterminated string");
        unsigned char e = p_[i_++];
        switch (e) {
          case '"': *out += '"'; break;
          case '\\': *out += '\\'; break;
          case '/': *out += '/'; break;
          case 'b': *out += '\b'; break;
          case 'f': *out += '\f'; break;
          case 'n': *out += '\n'; break;
          case 'r': *out += '\r'; break;
          case 't': *out += '\t'; break;
          case 'u': {
            unsigned unit;
            if (!Hex4(&unit)) return false;
            char32_t cp = unit;
            if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail("lone low surrogate");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
              if (n_ - i_ < 2 || p_[i_] != '\\' || p_[i_ + 1] != 'u')
                return Fail("lone high surrogate");
              i_ += 2;
              unsigned low;
              if (!Hex4(&low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
              cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(*out, cp);
            break;
          }
          default:
            // Steps back so the error offset is the escape letter.
            --i_;
            return Fail("invalid escape");
        }
        continue;
      }
      // A run of bytes that stand for themselves: printable ASCII other
      // than the quote and the backslash, and valid UTF-8 sequences. It is
      // appended in one piece.
      std::size_t run = i_;
      // The byte at i_ is printable ASCII or at least 0x80 here, so the run either advances or
      // fails. It stops before a quote, a backslash, a control byte or the end.
      for (;;) {
        run = PlainAsciiEnd(run);
        if (run >= n_ || p_[run] < 0x80) break;
        char32_t cp;
        const std::size_t len = Utf8SequenceLength(p_ + run, n_ - run, &cp);
        if (len == 0) {
          i_ = run;
          return Fail("invalid UTF-8");
        }
        run += len;
      }
      out->append(reinterpret_cast<const char*>(p_ + i_), run - i_);
      i_ = run;
    }
  }

  // The first byte at or after q that is not printable ASCII, a quote or a
  // backslash (n_ when there is none).
  std::size_t PlainAsciiEnd(std::size_t q) const {
#if defined(__SSE2__)
    // Sixteen bytes per step: each stopping byte sets its bit in the movemask, and the count of
    // trailing zeros gives the first one's offset. The scalar loop below handles the last bytes
    // when fewer than sixteen remain.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; q + 16 <= n_; q += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + q));
      // Signed: the bytes from 0x80 up count as below the space as well.
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote),
                                                     _mm_cmpeq_epi8(v, backslash)),
                                        _mm_cmplt_epi8(v, space));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (mask) return q + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (q < n_ && p_[q] >= 0x20 && p_[q] < 0x80 && p_[q] != '"' && p_[q] != '\\') ++q;
    return q;
  }

  // p_ and n_ are the caller's input, which the parser does not own; i_ is the cursor; error_ and
  // errorAt_ hold the first failure.
  const unsigned char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::string error_;
  std::size_t errorAt_ = 0;
};

}  // namespace

// Only this node's text is wiped; the values in members and items are wiped by their own
// destructors.
JsonValue::~JsonValue() {
  if (!text.empty()) SecureWipe(&text[0], text.size());
}

// A linear search that returns the first match; null for non-objects and for absent names.
const JsonValue* JsonValue::Find(const std::string& name) const {
  if (type != kObject) return nullptr;
  for (const auto& m : members)
    if (m.first == name) return &m.second;
  return nullptr;
}

// The output is reset first. A null pointer is accepted only with length 0, which then fails as
// "unexpected end of input at byte 0".
bool ParseJson(const char* text, std::size_t length, JsonValue* out, std::string* error) {
  *out = JsonValue();
  if (!text && length) {
    if (error) *error = "no input";
    return false;
  }
  Parser parser(text, length);
  return parser.Parse(out, error);
}

void AppendJsonString(std::string& out, const std::string& utf8) {
  out += '"';
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

bool IsValidUtf8(const char* bytes, std::size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  // With SSE2, a block of sixteen bytes whose high bits are all clear is pure ASCII and is skipped
  // at once; otherwise one sequence is checked. Empty input counts as valid.
  for (std::size_t i = 0; i < length;) {
#if defined(__SSE2__)
    // Sixteen ASCII bytes at a time.
    if (i + 16 <= length &&
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0) {
      i += 16;
      continue;
    }
#endif
    char32_t cp;
    std::size_t len = Utf8SequenceLength(p + i, length - i, &cp);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string ToValidUtf8(const std::string& bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  // Valid sequences are copied as they are. Each byte that starts no valid sequence is read as one
  // Win1250ToUnicode character and re-encoded, so every input byte adds at least one output byte.
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t len = Utf8SequenceLength(p + i, bytes.size() - i, &cp);
    if (len) {
      out.append(bytes, i, len);
      i += len;
    } else {
      AppendUtf8(out, Win1250ToUnicode(p[i]));
      ++i;
    }
  }
  return out;
}

}  // namespace quenta
