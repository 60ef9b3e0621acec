#include "signing/order_text.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/encoding.h"

namespace quenta {

namespace {

constexpr std::size_t kNone = std::string::npos;

constexpr char kMultiLinePrefix[] = "MULTILINE|";
constexpr std::size_t kMultiLinePrefixLength = sizeof(kMultiLinePrefix) - 1;
constexpr char kOrderMarker[] = "_ZLECENIE_|";
constexpr std::size_t kOrderMarkerLength = sizeof(kOrderMarker) - 1;
constexpr char kIdentificationMarker[] = "_IDENTYFIKACJA";
constexpr std::size_t kIdentificationMarkerLength = sizeof(kIdentificationMarker) - 1;

// Whether the zero-terminated text at s begins with the m characters of
// marker. Stops at the first difference, so it never reads past the
// terminating zero.
inline bool StartsWith(const char* s, const char* marker, std::size_t m) {
  for (std::size_t i = 0; i < m; ++i)
    if (s[i] != marker[i]) return false;
  return true;
}

// Byte searches in the display copy, tuned for the short distances of an
// ordinary field: the first 64 bytes are looked at 16 at a time inline, and
// a longer stretch is left to the C library, whose vector code is faster over
// long runs. Loads stay inside [0, readable): the text and its zero.
class Scanner {
 public:
  // `length` bytes of text followed by a terminating zero.
  Scanner(const char* text, std::size_t length)
      : s_(text), length_(length), readable_(length + 1) {}

  // First i >= q with s[i] == c, or kNone when the text ends first. Zero
  // bytes inside the text are ordinary characters: the text ends at
  // `length`, where the terminating zero stands.
  std::size_t CharOrEnd(std::size_t q, char c) const {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (int block = 0; block < 4; ++block, q += 16) {
      if (q + 16 > readable_) {
        for (; q < length_; ++q)  // the last few bytes
          if (s_[q] == c) return q;
        return kNone;
      }
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + q));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
      if (mask) return q + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    if (q >= length_) return kNone;
    const void* hit = std::memchr(s_ + q, c, length_ - q);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_) : kNone;
  }

  // An ordinary field at p: id, ":", label, ":", value, "|", with no bar
  // before the second colon, and both colons within 64
  // bytes of p. Finds the two colons and the bar in one scan. For such a
  // field the first bar at or after p is its closing bar, so the general
  // rules read it exactly so. False for anything else (nothing is changed).
  bool OrdinaryField(std::size_t p, std::size_t& c1, std::size_t& c2, std::size_t& b) const {
#if defined(__SSE2__)
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i bar = _mm_set1_epi8('|');
    bool haveFirst = false;
    std::size_t q = p;
    for (int block = 0; block < 4; ++block, q += 16) {
      if (q + 16 > readable_) return false;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + q));
      unsigned colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, colon)));
      unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bar)));
      // The last block may end with the terminating zero: the end of the text.
      if (q + 16 == readable_) {
        stops |= 1u << 15;
      }
      for (; colons; colons &= colons - 1) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(colons));
        if (stops & ((1u << bit) - 1)) return false;  // a bar or the end before this colon
        if (!haveFirst) {
          c1 = q + bit;
          haveFirst = true;
          continue;
        }
        c2 = q + bit;
        const unsigned after = stops & ~((2u << bit) - 1);
        std::size_t end;
        if (after)
          end = q + static_cast<std::size_t>(__builtin_ctz(after));
        else
          end = CharOrEnd(q + 16, '|');
        if (end == kNone || s_[end] != '|') return false;  // no closing bar
        b = end;
        return true;
      }
      if (stops) return false;  // a bar or the end before the second colon
    }
#else
    (void)p;
    (void)c1;
    (void)c2;
    (void)b;
#endif
    return false;
  }

  // A short field at p: within the 64 bytes from p lie the first colon c1,
  // the next colon c2, the first bar b after c2, and `end`, the first bar at
  // or after p (which may lie before c2, or even before c1). These are
  // exactly what the general rules look for, found with one look at the
  // bytes; false when one of them lies farther off or the 64 bytes would
  // reach past the text (nothing is changed then).
  bool ShortField(std::size_t p, std::size_t& c1, std::size_t& c2, std::size_t& b,
                  std::size_t& end) const {
#if defined(__SSE2__)
    if (p + 64 > readable_) return false;
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i bar = _mm_set1_epi8('|');
    std::uint64_t colons = 0, bars = 0;
    for (int block = 0; block < 4; ++block) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + p + 16 * block));
      colons |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, colon))))
                << (16 * block);
      bars |= static_cast<std::uint64_t>(
                  static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bar))))
              << (16 * block);
    }
    if (!colons) return false;
    const unsigned first = static_cast<unsigned>(__builtin_ctzll(colons));
    const std::uint64_t later = first == 63 ? 0 : colons & (~std::uint64_t{0} << (first + 1));
    if (!later) return false;
    const unsigned second = static_cast<unsigned>(__builtin_ctzll(later));
    const std::uint64_t closing = second == 63 ? 0 : bars & (~std::uint64_t{0} << (second + 1));
    if (!closing) return false;
    c1 = p + first;
    c2 = p + second;
    b = p + static_cast<std::size_t>(__builtin_ctzll(closing));
    end = p + static_cast<std::size_t>(__builtin_ctzll(bars));
    return true;
#else
    (void)p;
    (void)c1;
    (void)c2;
    (void)b;
    (void)end;
    return false;
#endif
  }

  // First i in [q, end) with s[i] == c, or kNone.
  std::size_t InRange(std::size_t q, std::size_t end, char c) const {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (int block = 0; block < 4; ++block, q += 16) {
      if (q >= end) return kNone;
      if (q + 16 > readable_) {
        for (; q < end; ++q)
          if (s_[q] == c) return q;
        return kNone;
      }
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + q));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
      if (end - q < 16) mask &= (1u << (end - q)) - 1;
      if (mask) return q + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    if (q >= end) return kNone;
    const void* hit = std::memchr(s_ + q, c, end - q);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_) : kNone;
  }

 private:
  const char* s_;
  std::size_t length_;
  std::size_t readable_;
};

// "First `c` at or after q" in the text, remembering what the last search
// found: no `c` lies in [from_, at_), and at_ is a `c` (kNone: there is none
// up to the end of the text). A query inside that stretch is answered without
// looking at the text; a query before it scans only up to the stretch; a
// query past it scans on from there. A caller whose queries never move
// backwards therefore looks at each byte at most once in all, and two such
// callers sharing one finder at most twice.
class NextChar {
 public:
  NextChar(const Scanner& scanner, char c) : scanner_(scanner), c_(c) {}

  std::size_t Find(std::size_t q) {
    if (known_) {
      if (q >= from_ && (at_ == kNone || q <= at_)) return at_;
      if (q < from_) {
        const std::size_t hit = scanner_.InRange(q, from_, c_);
        if (hit != kNone) return hit;
        from_ = q;
        return at_;
      }
    }
    known_ = true;
    from_ = q;
    at_ = scanner_.CharOrEnd(q, c_);
    return at_;
  }

 private:
  const Scanner& scanner_;
  char c_;
  bool known_ = false;
  std::size_t from_ = 0;
  std::size_t at_ = 0;
};

class Parser {
 public:
  Parser(const std::string& display, ParsedOrder& out)
      : text_(display.c_str()),
        length_(display.size()),
        scanner_(text_, length_),
        cap_(display.size() < kOrderValueCapMax ? display.size() : kOrderValueCapMax),
        out_(out) {}

  void Run() {
    std::size_t p = 0;
    bool firstField = true;
    if (StartsWith(text_, kMultiLinePrefix, kMultiLinePrefixLength)) {
      out_.mode = OrderMode::kMultiLine;
      p = kMultiLinePrefixLength;
      // The values rarely take more than the text itself; reserving that
      // much spares the copies of a growing text (untouched pages of a large
      // reservation cost nothing).
      out_.formatted.reserve(length_);
    }
    NextChar fieldColon(scanner_, ':');  // first ":" of a field, asked from p
    NextChar labelColon(scanner_, ':');  // ":" after the label, asked after c1
    NextChar bar(scanner_, '|');         // asked after c2 and from p
    std::size_t lastField = kNone;    // c1 of the field read last

    while (p < length_) {
      if (text_[p] == '_') {
        if (StartsWith(text_ + p, kOrderMarker, kOrderMarkerLength)) {
          p += kOrderMarkerLength;
          OrderMarker();
          continue;
        }
        if (StartsWith(text_ + p, kIdentificationMarker, kIdentificationMarkerLength)) {
          p += kIdentificationMarkerLength;
          IdentificationMarker();
          continue;
        }
      }

      if (!firstField) {
        std::size_t c1 = 0, c2 = 0, b = 0, end = 0;
        if (scanner_.OrdinaryField(p, c1, c2, b)) {
          // After a bar in an id, p may lie before the field read last.
          if (c1 != lastField && b > c2 + 1) Field(c1, c2, b);
          lastField = c1;
          p = b + 1;
          continue;
        }
        if (scanner_.ShortField(p, c1, c2, b, end)) {
          // The general rules below, with every position already known.
          if (c1 != lastField) {
            lastField = c1;
            if (b > c2 + 1) Field(c1, c2, b);
          }
          p = end + 1;
          continue;
        }
      }

      const std::size_t c1 = fieldColon.Find(p);
      if (c1 == kNone) return;
      // The first field of the text is taken from its first colon on, so a
      // bar in its id does not end it.
      if (firstField) {
        firstField = false;
        p = c1;
      }
      // The field at c1 gives the same rows every time it is read; it is
      // read once.
      if (c1 != lastField) {
        lastField = c1;
        const std::size_t c2 = labelColon.Find(c1 + 1);
        if (c2 != kNone) {
          const std::size_t b = bar.Find(c2 + 1);
          if (b != kNone && b > c2 + 1) Field(c1, c2, b);
        }
      }

      // End of the field: after the next bar counted from p, or, with no bar
      // left in the text, after the next colon (which is c1).
      const std::size_t end = bar.Find(p);
      if (end == kNone) {
        BarFreeTail(c1 + 1);
        return;
      }
      p = end + 1;
    }
  }

 private:
  void OrderMarker() {
    ++out_.orderCount;
    if (out_.mode == OrderMode::kMultiLine) {
      out_.formatted.push_back('-');
    } else {
      Push(OrderRow::kOrderMarker, 0, 0, static_cast<std::uint32_t>(out_.orderCount), 0);
    }
  }

  void IdentificationMarker() {
    if (out_.mode == OrderMode::kMultiLine) {
      out_.formatted.push_back('-');
    } else {
      Push(OrderRow::kIdentification, 0, 0, 0, 0);
    }
  }

  // A field with colons c1 and c2 and closing bar b, its value not empty.
  void Field(std::size_t c1, std::size_t c2, std::size_t b) {
    std::size_t valueLength = b - (c2 + 1);
    if (valueLength >= cap_) valueLength = cap_ - 1;
    std::size_t labelLength = c2 - (c1 + 1);
    if (labelLength > kOrderLabelMax) labelLength = kOrderLabelMax;
    Value(c1 + 1, labelLength, c2 + 1, valueLength);
  }

  void Value(std::size_t label, std::size_t labelLength, std::size_t value,
             std::size_t valueLength) {
    if (out_.mode == OrderMode::kMultiLine) {
      out_.formatted.append(text_ + value, valueLength);
      return;
    }
    // One row per line; a "\r" right before a "\n" is not shown.
    const std::size_t end = value + valueLength;
    std::size_t start = value;
    OrderRow::Kind kind = OrderRow::kField;
    for (;;) {
      const std::size_t hit = scanner_.InRange(start, end, '\n');
      const std::size_t lineEnd = hit != kNone ? hit : end;
      std::size_t shown = lineEnd;
      if (hit != kNone && shown > start && text_[shown - 1] == '\r') --shown;
      Push(kind, start, shown - start, kind == OrderRow::kField ? label : 0,
           kind == OrderRow::kField ? labelLength : 0);
      if (hit == kNone) return;
      start = lineEnd + 1;
      kind = OrderRow::kContinuation;
    }
  }

  // No bar is left from `start` on. No field can have a value any more and
  // no order marker can occur (it holds a bar), so the rest of the text can
  // only add identification markers. They count where an item begins: at
  // `start`, right after one of the colons (every colon ends a field here),
  // or right after another identification marker.
  void BarFreeTail(std::size_t start) {
    std::size_t itemStart = start;
    std::size_t q = start;
    while (q < length_) {
      const void* found = std::memchr(text_ + q, '_', length_ - q);
      if (!found) return;
      const char* hit = static_cast<const char*>(found);
      const std::size_t x = static_cast<std::size_t>(hit - text_);
      if ((x == itemStart || text_[x - 1] == ':') &&
          StartsWith(hit, kIdentificationMarker, kIdentificationMarkerLength)) {
        IdentificationMarker();
        itemStart = q = x + kIdentificationMarkerLength;
      } else {
        q = x + 1;
      }
    }
  }

  void Push(OrderRow::Kind kind, std::size_t value, std::size_t valueLength,
            std::size_t parameter, std::size_t parameterLength) {
    OrderRow row;
    row.valueOffset = static_cast<std::uint32_t>(value);
    row.valueLength = static_cast<std::uint32_t>(valueLength);
    row.parameter = static_cast<std::uint32_t>(parameter);
    row.parameterLength = static_cast<std::uint8_t>(parameterLength);
    row.kind = kind;
    out_.rows.push_back(row);
  }

  const char* text_;
  std::size_t length_;
  Scanner scanner_;
  std::size_t cap_;
  ParsedOrder& out_;
};

}  // namespace

void ParsedOrder::Clear() {
  mode = OrderMode::kList;
  rows.clear();
  formatted.clear();
  orderCount = 0;
}

ResultCode ParseOrderText(const std::string& display, ParsedOrder& out) {
  out.Clear();
  if (display.empty() || display.size() > kOrderParseMax) return kOk;
  try {
    Parser(display, out).Run();
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  } catch (const std::length_error&) {
    return kErrNoMemory;
  }
  return kOk;
}

std::string OrderRowParameter(const std::string& display, const OrderRow& row) {
  switch (row.kind) {
    case OrderRow::kField:
      if (row.parameter > display.size() || row.parameterLength > display.size() - row.parameter)
        return std::string();
      return display.substr(row.parameter, row.parameterLength);
    case OrderRow::kOrderMarker: {
      char text[32];
      std::snprintf(text, sizeof(text), "ZLECENIE %d", static_cast<int>(row.parameter));
      return text;
    }
    case OrderRow::kIdentification:
      return "Identyfikacja";
    case OrderRow::kContinuation:
      break;
  }
  return std::string();
}

std::string_view OrderRowValue(const std::string& display, const OrderRow& row) {
  if (row.valueOffset > display.size() || row.valueLength > display.size() - row.valueOffset)
    return std::string_view();
  return std::string_view(display.data() + row.valueOffset, row.valueLength);
}

// ---- COrderText ------------------------------------------------------------

ResultCode COrderText::SetHex(const char* hex) {
  return SetHex(hex, hex ? std::strlen(hex) : 0);
}

ResultCode COrderText::SetHex(const char* hex, std::size_t length) {
  Clear();
  // The checks and codes of HexDecode; the bytes go straight into the
  // order's own buffer.
  if (!hex || length == 0 || length % 2 != 0) return kErrArgument;
  const std::size_t n = length / 2;
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[n + 1]);
  if (!bytes) return kErrNoMemory;
  if (HexDecodeInto(hex, length, bytes.get()) != kOk) return kErrArgument;
  bytes[n] = 0;
  bytes_ = std::move(bytes);
  length_ = n;
  return kOk;
}

ResultCode COrderText::SetBytes(const unsigned char* bytes, std::size_t n) {
  Clear();
  if (!bytes || n == 0) return kErrArgument;
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[n + 1]);
  if (!copy) return kErrNoMemory;
  std::memcpy(copy.get(), bytes, n);
  copy[n] = 0;
  bytes_ = std::move(copy);
  length_ = n;
  return kOk;
}

void COrderText::Clear() {
  bytes_.reset();
  length_ = 0;
  std::string().swap(display_);
  parsed_.Clear();
  std::string().swap(parsed_.formatted);
}

ResultCode COrderText::BuildDisplay() {
  display_.clear();
  parsed_.Clear();
  if (length_ == 0) return kErrArgument;
  display_ = IsoToWin1250(bytes_.get(), length_);
  if (display_.size() != length_) {  // the conversion ran out of memory
    display_.clear();
    return kErrNoMemory;
  }
  return ParseOrderText(display_, parsed_);
}

std::string COrderText::Parameter(std::size_t row) const {
  if (row >= parsed_.rows.size()) return std::string();
  return OrderRowParameter(display_, parsed_.rows[row]);
}

std::string_view COrderText::Value(std::size_t row) const {
  if (row >= parsed_.rows.size()) return std::string_view();
  return OrderRowValue(display_, parsed_.rows[row]);
}

}  // namespace quenta
