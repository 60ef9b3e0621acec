/*
 * Tests the order-text parser used by the sign dialog. Texts are hex-encoded and loaded into
 * COrderText through SetHex (or SetBytes) and then BuildDisplay, and the tests check the signed
 * bytes, the display copy, the rows, the multi-line formatted text and the order count.
 * Table-driven cases cover the grammar, value-cap cases cover the length limit in both modes, and
 * large texts exercise hostile shapes. Most results are also cross-checked against
 * quenta_reference::Parse, a plain reading of the same rules, including on 20000 random texts.
 */
#include "signing/order_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/order_text_reference.h"
#include "tests/support/test_support.h"

namespace {

using quenta::COrderText;
using quenta::OrderMode;
using quenta::ParsedOrder;
using quenta::ParseOrderText;
using quenta_test::ToHex;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Flattens a loaded order into (parameter, value) pairs by index, from 0 up to RowCount, so the
// result compares directly with a Rows literal.
Rows RowsOf(const COrderText& order) {
  Rows rows;
  for (std::size_t i = 0; i < order.RowCount(); ++i)
    rows.emplace_back(order.Parameter(i), std::string(order.Value(i)));
  return rows;
}

// Does the same for a bare ParsedOrder. Rows are resolved against display, so it must be the same
// string that was parsed, or the names and values come from the wrong text.
Rows RowsOf(const std::string& display, const ParsedOrder& parsed) {
  Rows rows;
  for (const quenta::OrderRow& row : parsed.rows)
    rows.emplace_back(quenta::OrderRowParameter(display, row),
                      std::string(quenta::OrderRowValue(display, row)));
  return rows;
}

std::string Bytes(const COrderText& order) {
  // Uses Length rather than a zero terminator, so zero bytes inside the signed data stay in the
  // result.
  return std::string(reinterpret_cast<const char*>(order.Bytes()), order.Length());
}

// Decodes and parses `text` the way the sign dialog does.
void Load(const std::string& text, COrderText& order) {
  // A fatal ASSERT inside this void helper returns only from Load. The caller keeps running, but
  // the failure is still recorded.
  ASSERT_EQ(order.SetHex(ToHex(text).c_str()), 0);
  ASSERT_EQ(order.BuildDisplay(), 0);
}

// Parses with the real parser and with the plain transcription of the rules,
// and expects the same results.
void ExpectSameAsReference(const std::string& display) {
  ParsedOrder parsed;
  ASSERT_EQ(ParseOrderText(display, parsed), 0);
  const quenta_reference::Order expected = quenta_reference::Parse(display);
  // The reference reports multi-line as a bool, so the parser's mode is compared only as
  // kMultiLine or not.
  ASSERT_EQ(parsed.mode == OrderMode::kMultiLine, expected.multiLine) << ToHex(display);
  // Each mismatch prints the input as hex, because inputs may hold zero bytes and control
  // characters.
  ASSERT_EQ(RowsOf(display, parsed), expected.rows) << ToHex(display);
  ASSERT_EQ(parsed.formatted, expected.formatted) << ToHex(display);
  ASSERT_EQ(parsed.orderCount, expected.orderCount) << ToHex(display);
}

// ---- The text grammar, case by case ---------------------------------------

struct ParseCase {
  // The defaults describe the common case: single-line, no formatted text and no order markers.
  // Most cases therefore give only a name, a text and rows.
  ParseCase(const char* name, std::string text, Rows rows, bool multiLine = false,
            std::string formatted = "", int orders = 0)
      : name(name), text(std::move(text)), rows(std::move(rows)), multiLine(multiLine),
        formatted(std::move(formatted)), orders(orders) {}
  // Also becomes the test name suffix through the name generator, so it must be unique and use
  // only letters, digits and underscores.
  const char* name;
  std::string text;
  Rows rows;
  bool multiLine;
  std::string formatted;
  int orders;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class OrderTextCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OrderTextCases, GivesRowsOrText) {
  const ParseCase& c = GetParam();
  COrderText order;
  Load(c.text, order);
  // The signed bytes must equal the input exactly, whatever the parse produces.
  EXPECT_EQ(Bytes(order), c.text);
  EXPECT_EQ(order.IsMultiLine(), c.multiLine);
  EXPECT_EQ(RowsOf(order), c.rows);
  EXPECT_EQ(order.FormattedText(), c.formatted);
  EXPECT_EQ(order.OrderCount(), c.orders);
  // The whole text stays available for the signed-text view.
  EXPECT_EQ(order.DisplayCopy(), c.text);
  ExpectSameAsReference(c.text);
}

// Longer than the 127-byte label limit, so LabelCutTo127 shows the cut.
const std::string kLabel200(200, 'L');

// A field reads as id, colon, label, colon, value, bar. A field without a closing bar or a second
// colon is dropped, and an empty value adds no row. LF or CR LF inside a value starts a new row
// with an empty label. Markers count only where an item begins. With a leading MULTILINE| there
// are no rows: in "MULTILINE|1:T:Hello |2:U:world|_ZLECENIE_|" the values join to "Hello world"
// and the marker appends "-".
INSTANTIATE_TEST_SUITE_P(
    Grammar, OrderTextCases,
    ::testing::Values(
        ParseCase{"OneField", "1:Kwota:100|", {{"Kwota", "100"}}},
        ParseCase{"OrderMarkers",
                  "_ZLECENIE_|1:A:x|_ZLECENIE_|2:B:y|",
                  {{"ZLECENIE 1", ""}, {"A", "x"}, {"ZLECENIE 2", ""}, {"B", "y"}},
                  false, "", 2},
        ParseCase{"IdentificationMarker",
                  "_IDENTYFIKACJA1:Nazwa:abc|",
                  {{"Identyfikacja", ""}, {"Nazwa", "abc"}}},
        ParseCase{"MarkersBackToBack",
                  "_IDENTYFIKACJA_ZLECENIE_|1:A:b|",
                  {{"Identyfikacja", ""}, {"ZLECENIE 1", ""}, {"A", "b"}}, false, "", 1},
        ParseCase{"CrLfSplitsValue",
                  "1:Opis:line one\r\nline two|",
                  {{"Opis", "line one"}, {"", "line two"}}},
        ParseCase{"TrailingLineBreakAddsEmptyRow", "1:Opis:line\n|", {{"Opis", "line"}, {"", ""}}},
        ParseCase{"LoneCrStays", "1:A:a\rb\r|", {{"A", "a\rb\r"}}},
        ParseCase{"OnlyOneCrDropped", "1:A:a\r\r\nb|", {{"A", "a\r"}, {"", "b"}}},
        ParseCase{"EmptyValueAddsNothing", "1:Kwota:|2:Waluta:PLN|", {{"Waluta", "PLN"}}},
        ParseCase{"EmptyLabelIsShown", "1::x|", {{"", "x"}}},
        ParseCase{"NoClosingBar", "1:Kwota:100", {}},
        ParseCase{"NoColonAtAll", "abc|def|", {}},
        ParseCase{"NoSecondColon", "1:A:x|9:Bez", {{"A", "x"}}},
        ParseCase{"ValueKeepsColons", "1:Czas:12:30|", {{"Czas", "12:30"}}},
        ParseCase{"MultiLine",
                  "MULTILINE|1:T:Hello |2:U:world|_ZLECENIE_|",
                  {}, true, "Hello world-", 1},
        ParseCase{"MultiLineKeepsLineBreaks",
                  "MULTILINE|_IDENTYFIKACJA1:A:a\r\nb|1:B:|",
                  {}, true, "-a\r\nb"},
        ParseCase{"PrefixOnlyAtFirstByte", " MULTILINE|1:A:x|", {{"A", "x"}}},
        ParseCase{"FirstFieldStartsAtItsColon", "AB|X1:Kwota:100|", {{"Kwota", "100"}}},
        ParseCase{"MarkerOnlyWhereItemBegins",
                  "x_ZLECENIE_|1:A:_IDENTYFIKACJA|",
                  {{"A", "_IDENTYFIKACJA"}}},
        ParseCase{"MarkersAreCaseSensitive", "_zlecenie_|1:A:b|", {{"A", "b"}}},
        ParseCase{"LabelCutTo127",
                  "1:" + kLabel200 + ":v|",
                  {{std::string(127, 'L'), "v"}}},
        // A bar inside a label ends the field early: parsing resumes after
        // that bar, in the middle of the same field.
        ParseCase{"BarInLabel", "1:A|2:B:y|", {{"A|2", "B:y"}, {"B", "y"}}},
        // A bar inside a later field's id: the field is shown once.
        ParseCase{"BarInLaterId", "1:A:x|Y|2:B:y|", {{"A", "x"}, {"B", "y"}}},
        ParseCase{"MarkerInsideLaterId",
                  "1:a:b|X|_ZLECENIE_|Y:A:v|",
                  {{"a", "b"}, {"A", "v"}, {"ZLECENIE 1", ""}}, false, "", 1},
        // No bar left: only identification markers at item starts count.
        ParseCase{"BarFreeTail",
                  "1:A:x|2:_IDENTYFIKACJA:_IDENTYFIKACJA_IDENTYFIKACJAq_IDENTYFIKACJA:",
                  {{"A", "x"}, {"Identyfikacja", ""}, {"Identyfikacja", ""}, {"Identyfikacja", ""}}},
        // Zero bytes are signed, so they are read like any other byte.
        ParseCase{"ZeroByteBetweenFields",
                  std::string("1:A:x|\0" "2:B:y|", 13),
                  {{"A", "x"}, {"B", "y"}}},
        ParseCase{"ZeroByteInsideAValue",
                  std::string("1:Kwota:1\0" "00|2:B:y|", 19),
                  {{"Kwota", std::string("1\0" "00", 4)}, {"B", "y"}}},
        ParseCase{"ZeroByteBeforeTheFirstColon",
                  std::string("\0" "1:A:x|", 7),
                  {{"A", "x"}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The signed bytes keep their original values, while the display copy and the row value hold
// converted bytes. The conversion keeps the length, 15 bytes in and 15 out.
TEST(OrderTextDisplay, ConvertsOnlyTheDisplayCopy) {
  COrderText order;
  const std::string iso("1:Kwota:\xB1\xB6\xA1\xA6\xAC\xBC|", 15);
  Load(iso, order);
  EXPECT_EQ(Bytes(order), iso);
  EXPECT_EQ(order.DisplayCopy(), std::string("1:Kwota:\xB9\x9C\xA5\x8C\x8F\x9F|", 15));
  ASSERT_EQ(order.RowCount(), 1u);
  EXPECT_EQ(order.Value(0), "\xB9\x9C\xA5\x8C\x8F\x9F");
}

// ---- Transport form and the signed bytes ------------------------------------

TEST(OrderTextHex, DecodesEitherCase) {
  // The same bytes in upper-case and lower-case hex must give the same data and the same rows.
  for (const char* hex : {"313A4B776F74613A3130307C", "313a4b776f74613a3130307c"}) {
    COrderText order;
    ASSERT_EQ(order.SetHex(hex), 0) << hex;
    EXPECT_EQ(Bytes(order), "1:Kwota:100|");
    ASSERT_EQ(order.BuildDisplay(), 0);
    EXPECT_EQ(RowsOf(order), (Rows{{"Kwota", "100"}}));
  }
}

TEST(OrderTextHex, RejectsInvalidText) {
  // The inputs are empty, odd length, a non-hex digit in either position, and a space, and each
  // must fail. Valid hex is loaded first, so the checks below show that a failed SetHex empties
  // the object instead of keeping the earlier data.
  for (const char* hex : {"", "313", "3G", "G1", "31 3A"}) {
    COrderText order;
    ASSERT_EQ(order.SetHex("3132"), 0);
    EXPECT_EQ(order.SetHex(hex), 1) << '"' << hex << '"';
    EXPECT_EQ(order.Bytes(), nullptr);
    EXPECT_EQ(order.Length(), 0u);
    EXPECT_EQ(order.BuildDisplay(), 1);
  }
  COrderText order;
  // Null input fails for both entry points.
  EXPECT_EQ(order.SetHex(nullptr), 1);
  EXPECT_EQ(order.SetBytes(nullptr, 3), 1);
}

TEST(OrderTextHex, SignedBytesAreExactlyTheDecodedBytes) {
  // A zero byte inside, ISO letters, and bytes after the zero.
  const std::string bytes("1:A:\xB1\xB6|\0" "2:B:z|\xFF", 16);
  COrderText order;
  ASSERT_EQ(order.SetHex(ToHex(bytes).c_str()), 0);
  ASSERT_EQ(order.BuildDisplay(), 0);
  ASSERT_EQ(order.Length(), bytes.size());
  EXPECT_EQ(Bytes(order), bytes);
  // One zero byte is stored past Length, while Length itself counts only the data.
  EXPECT_EQ(order.Bytes()[order.Length()], 0);  // the extra zero after the data
  // The display copy holds every byte, and all of it is shown: the text
  // after the zero byte too.
  EXPECT_EQ(order.DisplayCopy().size(), bytes.size());
  // Only the high bytes change in the display copy. The embedded zero, the second field and the
  // trailing 0xFF are kept, and parsing reads past the zero.
  EXPECT_EQ(order.DisplayCopy(), std::string("1:A:\xB9\x9C|\0" "2:B:z|\xFF", 16));
  EXPECT_EQ(RowsOf(order), (Rows{{"A", "\xB9\x9C"}, {"B", "z"}}));
}

TEST(OrderTextHex, SetBytesCopies) {
  unsigned char data[] = {'1', ':', 'A', ':', 'v', '|'};
  COrderText order;
  ASSERT_EQ(order.SetBytes(data, sizeof(data)), 0);
  // Changing the caller's buffer after SetBytes must not show up in the order, so SetBytes has to
  // keep its own copy.
  data[4] = 'w';
  ASSERT_EQ(order.BuildDisplay(), 0);
  EXPECT_EQ(Bytes(order), "1:A:v|");
  EXPECT_EQ(RowsOf(order), (Rows{{"A", "v"}}));
}

// ---- The value cap ----------------------------------------------------------

struct CapCase {
  std::size_t valueLength;
  std::size_t padding;  // bytes after the field (count towards n)
  // The expected length of the single row's value, or of the formatted text in multi-line mode.
  std::size_t shownLength;
};

class OrderValueCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(OrderValueCap, CutsLongValues) {
  const CapCase& c = GetParam();
  // Runs each case in both modes, because both apply the cap. In multi-line mode the whole
  // formatted text is measured, and here it is just the value.
  for (const char* prefix : {"", "MULTILINE|"}) {
    const std::string text =
        std::string(prefix) + "1:A:" + std::string(c.valueLength, 'v') + "|" + std::string(c.padding, '#');
    COrderText order;
    Load(text, order);
    if (order.IsMultiLine()) {
      EXPECT_EQ(order.FormattedText().size(), c.shownLength);
    } else {
      ASSERT_EQ(order.RowCount(), 1u);
      EXPECT_EQ(order.Value(0).size(), c.shownLength);
      EXPECT_EQ(order.Value(0), std::string(c.shownLength, 'v'));
    }
  }
}

// Padding counts towards n, so in the third case n passes the cap, yet the value, already cap - 1
// long, keeps every byte.
INSTANTIATE_TEST_SUITE_P(
    Limits, OrderValueCap,
    ::testing::Values(CapCase{300000, 0, 255999},   // n > 256000: cut to cap - 1
                      CapCase{256000, 0, 255999},   // exactly the cap
                      CapCase{255999, 10, 255999},  // just under the cap
                      CapCase{255000, 0, 255000}));  // n below 256000: never cut

TEST(OrderValueCap, CutValueSplitsIntoLinesWithinTheCap) {
  // 300000 line breaks: the value is cut to 255999 of them, giving 256000 rows.
  const std::string text = "1:A:" + std::string(300000, '\n') + "|";
  ParsedOrder parsed;
  ASSERT_EQ(ParseOrderText(text, parsed), 0);
  // The cut comes before the split into lines, so the row count stays within the cap.
  EXPECT_EQ(parsed.rows.size(), 256000u);
}

// ---- Large and hostile texts (speed is measured by the benchmark) ---------

constexpr std::size_t kHostileSize = 8u << 20;

// 8 MiB of colons and no bar, so no field ever closes.
TEST(OrderTextLarge, ColonOnlyText) {
  std::string text(kHostileSize, ':');
  ParsedOrder parsed;
  ASSERT_EQ(ParseOrderText(text, parsed), 0);
  EXPECT_TRUE(parsed.rows.empty());
  // Identification markers still count where an item begins.
  text.replace(kHostileSize / 2, 14, "_IDENTYFIKACJA");
  text.replace(kHostileSize - 14, 14, "_IDENTYFIKACJA");
  ASSERT_EQ(ParseOrderText(text, parsed), 0);
  ASSERT_EQ(parsed.rows.size(), 2u);
  EXPECT_EQ(quenta::OrderRowParameter(text, parsed.rows[1]), "Identyfikacja");
}

TEST(OrderTextLarge, BarFreeText) {
  std::string text;
  while (text.size() < kHostileSize) text += "1:Kwota:100\r\n";
  ParsedOrder parsed;
  ASSERT_EQ(ParseOrderText(text, parsed), 0);
  // No bar anywhere, so none of the repeated fields closes and none produces a row.
  EXPECT_TRUE(parsed.rows.empty());
  // An identification marker right after the last colon still counts.
  text += ":_IDENTYFIKACJA";
  ASSERT_EQ(ParseOrderText(text, parsed), 0);
  ASSERT_EQ(parsed.rows.size(), 1u);
  EXPECT_EQ(quenta::OrderRowParameter(text, parsed.rows[0]), "Identyfikacja");
}

TEST(OrderTextLarge, BarsInsideAnId) {
  // Every bar would restart the same field; it is still shown once.
  const std::string text = "1:a:b|" + std::string(kHostileSize / 4, '|') + ":A:" +
                           std::string(100000, '\n') + "|";
  ParsedOrder parsed;
  ASSERT_EQ(ParseOrderText(text, parsed), 0);
  // One row for "a:b", plus 100000 line breaks that split the second field's value into 100001
  // rows.
  EXPECT_EQ(parsed.rows.size(), 1u + 100001u);
}

TEST(OrderTextLarge, AlternatingColonsAndBars) {
  std::string text;
  text.reserve(kHostileSize / 4);
  while (text.size() < kHostileSize / 4) text += ":|";
  ParsedOrder parsed;
  ASSERT_EQ(ParseOrderText(text, parsed), 0);
  // Every colon is followed directly by a bar, so no item reaches its second colon.
  EXPECT_TRUE(parsed.rows.empty());
}

TEST(OrderTextLarge, FiftyThousandRows) {
  std::string text = "_IDENTYFIKACJA";
  // The leading marker has no bar after it, yet it still yields row 0. Every field's row index is
  // therefore shifted up by one, so index 50000 holds field 49999.
  for (int i = 0; i < 50000; ++i) text += std::to_string(i) + ":Pole " + std::to_string(i) + ":wartosc|";
  COrderText order;
  Load(text, order);
  ASSERT_EQ(order.RowCount(), 50001u);
  EXPECT_EQ(order.Parameter(0), "Identyfikacja");
  EXPECT_EQ(order.Parameter(50000), "Pole 49999");
  EXPECT_EQ(order.Value(50000), "wartosc");
  // Index RowCount, one past the last row, returns empty strings instead of failing.
  EXPECT_EQ(order.Parameter(50001), "");  // past the end
  EXPECT_EQ(order.Value(50001), "");
}

// ---- Cross-check against the plain transcription of the rules ----------------

TEST(OrderTextReference, PlainReadingRepeatsFieldsTheParserShowsOnce) {
  const std::string text = "1:A:x|Y|Z|2:B:y|";
  // With false as its second argument, the reference repeats field B once for each bar inside its
  // id: two extra bars give two extra copies. The default reading shows the field once, as the
  // parser does.
  EXPECT_EQ(quenta_reference::Parse(text, false).rows,
            (Rows{{"A", "x"}, {"B", "y"}, {"B", "y"}, {"B", "y"}}));
  ExpectSameAsReference(text);
}

TEST(OrderTextReference, RandomTextsAgree) {
  // Texts built from the pieces the grammar cares about.
  const std::vector<std::string> pieces = {
      ":", ":", ":", "|", "|", "|", "a", "Kw", "\n", "\r", "\r\n", std::string(1, '\0'),
      "_", "_ZLECENIE_|", "_IDENTYFIKACJA", "_ZLECENIE_", "_IDENTYFIKACJ", "MULTILINE|", "\xB1",
      std::string(40, 'i'), "1:Kwota:100|"};
  // A fixed seed makes every run draw the same texts, so any failure reproduces.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // About a quarter of the texts start with the multi-line prefix, the only place where it takes
    // effect.
    if (random() % 4 == 0) text = "MULTILINE|";
    // Each text joins 1 to 32 pieces, with colons and bars listed three times each so that they
    // come up often.
    const int count = 1 + static_cast<int>(random() % 32);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    ExpectSameAsReference(text);
    // Stops at the first fatal mismatch, so one bad shape does not print thousands of failures.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
