/*
 * Checks the config store's line format and its path helpers. Names and values must survive
 * Serialise and Parse through escapes. Lists are written as repeated "name[]=" lines. Unparsable
 * lines are left out of lookups but kept when the document is rewritten. The single-name lookup
 * FindConfigValue must agree with a parsed ConfigDocument. Subkeys must map to relative .conf
 * paths, and XDG variables must resolve to user and system config directories. Each format test
 * builds a document with SetString or Set, or with Parse, then checks Serialise, Get and Names.
 */
#include "platform/config_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using quenta::ConfigDocument;
using quenta::ConfigValue;

// Builds a string from exactly n bytes, taken by count rather than up to a terminating zero.
std::string S(const char* bytes, std::size_t n) { return std::string(bytes, n); }

// Names and values that exercise every escape and raw high bytes.
const std::vector<std::string>& AwkwardTexts() {
  // Built once on the first call and returned by reference. Its 20 entries are all distinct, and
  // the name count check in the round-trip test relies on that.
  static const std::vector<std::string> texts = {
      "plain",
      "with=equals",
      "a=b=c",
      "line\nfeed",
      "carriage\rreturn",
      "tab\there",
      "back\\slash",
      "\\",
      "trailing\\",
      "\\x41 not an escape",
      "#leading hash",
      "inner # hash",
      "list[]",
      "[",
      "a[]=b",
      "\xA5\x9C win1250 \xB9",
      "\xC4\x85\xC5\x9B utf-8",
      S("\x01\x02\x1F\x7F\xFF", 5),
      " spaced ",
      "",
  };
  return texts;
}

TEST(ConfigFormat, AwkwardNamesAndValuesRoundTrip) {
  ConfigDocument doc;
  const auto& texts = AwkwardTexts();
  for (std::size_t i = 0; i < texts.size(); ++i)
    doc.SetString(texts[i], texts[texts.size() - 1 - i]);
  const std::string bytes = doc.Serialise();

  // Every entry is exactly one line, and no raw control byte is written.
  std::size_t lines = 0;
  // Only the line feed may appear below 0x20. Raw high bytes such as those of the win1250 and
  // utf-8 samples are allowed unescaped, since the check casts to unsigned char.
  for (char c : bytes) {
    if (c == '\n') ++lines;
    else EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        << "raw control byte in " << quenta_test::ToHex(bytes);
  }
  // Lines are counted by line feeds. So this also requires a line feed after the last entry and
  // none left inside any escaped name or value.
  EXPECT_EQ(lines, texts.size());

  ConfigDocument back = ConfigDocument::Parse(bytes);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Names holding control bytes would print unreadably, so the trace shows them in hex.
    SCOPED_TRACE(quenta_test::ToHex(texts[i]));
    ConfigValue v;
    ASSERT_TRUE(back.Get(texts[i], v));
    // Names such as "list[]" and "a[]=b" were written through SetString, so they must come back as
    // plain names, not lists.
    EXPECT_FALSE(v.is_list);
    ASSERT_EQ(v.items.size(), 1u);
    EXPECT_EQ(v.items[0], texts[texts.size() - 1 - i]);
  }
  // No extra entries may appear, for example from splitting "a=b=c" at a later equals sign.
  EXPECT_EQ(back.Names().size(), texts.size());
}

TEST(ConfigFormat, EscapedFormsAreReadable) {
  ConfigDocument doc = ConfigDocument::Parse(
      "a\\=b=c\\nd\n"
      "x\\x41\\x7e=\\t\\r\\\\\\=\n"
      "\\#hash=1\n"
      "\\[]=not a list\n");
  ConfigValue v;
  ASSERT_TRUE(doc.Get("a=b", v));
  EXPECT_EQ(v.items[0], "c\nd");
  ASSERT_TRUE(doc.Get("xA~", v));
  EXPECT_EQ(v.items[0], "\t\r\\=");
  ASSERT_TRUE(doc.Get("#hash", v));
  ASSERT_TRUE(doc.Get("[]", v));
  EXPECT_FALSE(v.is_list);
}

TEST(ConfigFormat, ListsAreRepeatedBracketLinesInOrder) {
  struct Case {
    const char* file;
    bool is_list;
    std::vector<std::string> items;
  };
  // A list gathers every "Tokens[]" line in file order, even with other names between them. A
  // plain line after a list replaces it. A bracket line after a plain one starts a fresh list and
  // drops the plain value. Of repeated plain lines, the last one wins.
  const Case cases[] = {
      {"Tokens[]=AA\nTokens[]=BB\nTokens[]=CC\n", true, {"AA", "BB", "CC"}},
      {"Tokens[]=AA\nother=1\nTokens[]=BB\n", true, {"AA", "BB"}},
      {"Tokens[]=AA\n", true, {"AA"}},
      {"Tokens=AA\n", false, {"AA"}},
      {"Tokens[]=AA\nTokens=ZZ\n", false, {"ZZ"}},             // last definition wins
      {"Tokens=ZZ\nTokens[]=AA\nTokens[]=BB\n", true, {"AA", "BB"}},  // a new list
      {"Tokens=1\nTokens=2\n", false, {"2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ConfigValue v;
    ASSERT_TRUE(ConfigDocument::Parse(c.file).Get("Tokens", v));
    EXPECT_EQ(v.is_list, c.is_list);
    EXPECT_EQ(v.items, c.items);
  }

  ConfigDocument doc;
  ConfigValue list;
  list.is_list = true;
  list.items = {"3B00", "", "3BFF"};
  doc.Set("Tokens", list);
  // Each item, including the empty one, becomes its own "Tokens[]=" line in item order.
  EXPECT_EQ(doc.Serialise(), "Tokens[]=3B00\nTokens[]=\nTokens[]=3BFF\n");
  ConfigValue v;
  ASSERT_TRUE(ConfigDocument::Parse(doc.Serialise()).Get("Tokens", v));
  EXPECT_EQ(v.items, list.items);
}

TEST(ConfigFormat, UnparsableLinesAreAbsentAndOthersSurvive) {
  const char* bad_lines[] = {
      "no separator",
      "trunc=ated\\x4",
      "trunc=ated\\x",
      "trunc=ated\\",
      "bad=escape\\q",
      "bad\\xZZname=1",
      "# comment=1",
      "#comment=1",
  };
  for (const char* bad : bad_lines) {
    SCOPED_TRACE(bad);
    // Each bad line sits between two good ones, and the last line has no line feed. So a bad line
    // must not swallow its neighbours, and an unterminated final line must still parse.
    const std::string file = std::string("good=1\n") + bad + "\nlast=2";
    ConfigDocument doc = ConfigDocument::Parse(file);
    EXPECT_EQ(doc.Names(), (std::vector<std::string>{"good", "last"}));
    ConfigValue v;
    // These are the names the bad lines would have produced had they parsed. Lines starting with
    // '#' are comments even when they hold an equals sign.
    for (const char* name : {"no separator", "trunc", "bad", "# comment", "#comment"})
      EXPECT_FALSE(doc.Get(name, v)) << name;
    ASSERT_TRUE(doc.Get("last", v));  // final line without a line feed
    EXPECT_EQ(v.items[0], "2");
  }
}

TEST(ConfigFormat, RewritingKeepsCommentsUnknownLinesAndOrder) {
  const std::string file =
      "# Remembered key files\n"
      "\n"
      "first=/a\n"
      "garbage without separator\n"
      "target=/old\n"
      "target[]=dup\n"
      "third=/c\n";
  ConfigDocument doc = ConfigDocument::Parse(file);
  // Replacing an existing name rewrites it where it first appears and drops its later lines, here
  // "target[]=dup". A new name is appended at the end. Comments, blank lines and garbage lines are
  // kept verbatim.
  doc.SetString("target", "/new");
  doc.SetString("added", "/d");
  EXPECT_EQ(doc.Serialise(),
            "# Remembered key files\n"
            "\n"
            "first=/a\n"
            "garbage without separator\n"
            "target=/new\n"
            "third=/c\n"
            "added=/d\n");
  EXPECT_TRUE(doc.Remove("first"));
  // Remove reports true only when the name was present, so a second removal of the same name
  // returns false.
  EXPECT_FALSE(doc.Remove("first"));
  ConfigValue v;
  EXPECT_FALSE(doc.Get("first", v));
}

TEST(ConfigFormat, CrlfFilesAreRead) {
  ConfigDocument doc = ConfigDocument::Parse("a=1\r\nb=two\r\n");
  ConfigValue v;
  // The carriage return before each line feed must not end up in the value, so "b" reads "two"
  // rather than "two\r".
  ASSERT_TRUE(doc.Get("b", v));
  EXPECT_EQ(v.items[0], "two");
}

TEST(ConfigFormat, BinaryGarbageNeverCrashesAndReparsesStably) {
  // The fixed seed makes every run see the same 200 inputs, each 0 to 599 bytes long.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(rng() % 600, '\0');
    for (char& c : bytes) {
      // Half of the draws (r from 0 to 3 of 8) pick a line feed, equals sign, backslash or
      // bracket, so structural bytes turn up far more often than in uniform noise.
      unsigned r = rng() % 8;
      // Bias towards the bytes the parser cares about.
      c = r == 0 ? '\n' : r == 1 ? '=' : r == 2 ? '\\' : r == 3 ? '[' : static_cast<char>(rng());
    }
    ConfigDocument doc = ConfigDocument::Parse(bytes);
    // Serialising a parsed document and parsing it again must give the same names in the same
    // order and the same values, whatever the original bytes were.
    ConfigDocument again = ConfigDocument::Parse(doc.Serialise());
    ASSERT_EQ(doc.Names(), again.Names());
    for (const std::string& name : doc.Names()) {
      ConfigValue a, b;
      ASSERT_TRUE(doc.Get(name, a));
      ASSERT_TRUE(again.Get(name, b));
      EXPECT_EQ(a.is_list, b.is_list);
      EXPECT_EQ(a.items, b.items);
    }
  }
}

// The lookup that reads a single name without building the document gives
// what the document gives, for every name in it and for names that are not.
TEST(ConfigFormat, LookupAgreesWithTheDocument) {
  // The lookup must report found exactly when Parse plus Get does, and must then give the same
  // list flag and items. The ASSERT inside returns only from the lambda.
  auto agree = [](const std::string& bytes, const std::string& name) {
    ConfigValue fromDoc, fromLookup;
    const bool inDoc = ConfigDocument::Parse(bytes).Get(name, fromDoc);
    ASSERT_EQ(quenta::FindConfigValue(bytes, name, fromLookup), inDoc) << name;
    if (!inDoc) return;
    EXPECT_EQ(fromLookup.is_list, fromDoc.is_list) << name;
    EXPECT_EQ(fromLookup.items, fromDoc.items) << name;
  };
  // The text mixes a comment, a CRLF line, an escaped spelling of an earlier name, names that are
  // prefixes of others, and a list interrupted by a plain line and then restarted. It also has a
  // line with a bad escape, a bracketed name that is not a list, two spellings of the empty name,
  // and a final line without a separator or line feed.
  const std::string written =
      "# comment\nk1=one\r\nk\\x31=escaped name, later line wins\nk10=ten\nk=short\n"
      "\\#k=hash name\nlist[]=a\nlist[]=b\nlist=plain\nlist[]=c\nk1=bad\\q escape\n"
      "a\\=b=escaped separator\nk1[]x=not a list\n[]=empty name\n=plain empty name\nk2";
  for (const char* name : {"k1", "k", "k10", "k2", "#k", "list", "a=b", "k1[]x", "", "absent", "k1="})
    agree(written, name);

  std::mt19937 rng(777);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(rng() % 400, '\0');
    for (char& c : bytes) {
      // Names are drawn from only a, b and c, mixed with the structural bytes, so short names
      // repeat often and lines collide on the same name.
      unsigned r = rng() % 10;
      c = r == 0 ? '\n' : r == 1 ? '=' : r == 2 ? '\\' : r == 3 ? '[' : r == 4 ? ']'
          : r == 5 ? '\r' : static_cast<char>('a' + rng() % 3);
    }
    ConfigDocument doc = ConfigDocument::Parse(bytes);
    for (const std::string& name : doc.Names()) agree(bytes, name);
    // Also checks one random name of one or two letters, which may or may not be in the document.
    agree(bytes, std::string(1 + rng() % 2, static_cast<char>('a' + rng() % 3)));
  }
}

TEST(ConfigPaths, SubkeyMapping) {
  struct Case {
    const char* subkey;
    bool ok;
    const char* relative;
  };
  // A leading "Software" segment is dropped in any letter case, while a later one is kept.
  // Segments are lower-cased, joined with '/', and ".conf" is appended. Empty segments from extra
  // backslashes are skipped. So "\Software\\Norvale\" gives "norvale.conf". A subkey with nothing
  // left is refused, as are "." and ".." segments and segments containing '/'.
  const Case cases[] = {
      {"Software\\Norvale\\Quenta\\Keys", true, "norvale/quenta/keys.conf"},
      {"SOFTWARE\\Norvale\\SmartCard\\Components", true, "norvale/smartcard/components.conf"},
      {"sOfTwArE\\A", true, "a.conf"},
      {"Norvale\\Other", true, "norvale/other.conf"},
      {"\\Software\\\\Norvale\\", true, "norvale.conf"},
      {"Vendor\\Software", true, "vendor/software.conf"},
      {"Software", false, ""},
      {"", false, ""},
      {nullptr, false, ""},
      {"Software\\..\\x", false, ""},
      {"Software\\.", false, ""},
      {"Software\\a/b", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subkey ? c.subkey : "(null)");
    std::string rel;
    EXPECT_EQ(quenta::SubkeyToRelativePath(c.subkey, rel), c.ok);
    // The output is checked only on success, since nothing is expected of it after a refusal.
    if (c.ok) {
      EXPECT_EQ(rel, c.relative);
    }
  }
}

TEST(ConfigPaths, UserHomeFollowsXdgThenHome) {
  {
    quenta_test::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
    quenta_test::ScopedEnv home("HOME", "/home/u");
    // An absolute XDG_CONFIG_HOME is used directly, and the relative path is appended to it.
    EXPECT_EQ(quenta::UserConfigPath("a/b.conf"), "/x/cfg/a/b.conf");
  }
  // An empty or relative XDG_CONFIG_HOME is ignored, and the home falls back to HOME plus
  // "/.config".
  for (const char* ignored : {"", "relative/dir"}) {
    quenta_test::ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    quenta_test::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(quenta::UserConfigHome(), "/home/u/.config") << ignored;
  }
}

TEST(ConfigPaths, SystemDirsIgnoreEmptyAndRelativeEntries) {
  struct Case {
    const char* value;
    std::vector<std::string> dirs;
  };
  // XDG_CONFIG_DIRS is split at colons, and empty and relative entries are dropped. When none
  // remain, the single directory "/etc/xdg" is used.
  const Case cases[] = {
      {"/a:/b", {"/a", "/b"}},
      {"/a::rel:/b:", {"/a", "/b"}},
      {"", {"/etc/xdg"}},
      {"rel:other", {"/etc/xdg"}},
  };
  for (const Case& c : cases) {
    quenta_test::ScopedEnv dirs("XDG_CONFIG_DIRS", c.value);
    EXPECT_EQ(quenta::SystemConfigDirs(), c.dirs) << c.value;
  }
  {
    quenta_test::ScopedEnv dirs("XDG_CONFIG_DIRS", "");
    // An unset variable falls back to "/etc/xdg" in the same way as an empty one.
    unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(quenta::SystemConfigDirs(), (std::vector<std::string>{"/etc/xdg"}));
  }
}

}  // namespace
