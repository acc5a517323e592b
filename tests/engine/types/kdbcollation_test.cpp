/*
 * Checks how collation names, ANSI byte folding and locale-aware ordering behave. A name splits
 * into a locale code plus CI, AI, KI and WI suffix flags, and a collation value is a locale
 * identifier ORed with those flags. CompareAnsi orders unsigned bytes and can fold each byte to
 * upper case first. CompareCollated uses the locale list for identifiers other than 0. Several
 * loops run both argument orders, so each expected result also fixes its mirror.
 */
#include "types/kdbcollation.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "types/kdblocales.h"

namespace kdb {
namespace {

// Suffixes match without regard to case and only as whole words after an underscore. "X_CIA" keeps
// its full text as the code and gets no flags, "_CI" leaves an empty code, and the code keeps the
// case it was written in. All four suffixes together equal kCollationFlagsMask.
TEST(CollationTest, NamesSplitIntoLocaleCodeAndFlags) {
  struct Case {
    const char* name;
    const char* code;
    int32_t flags;
  };
  const Case cases[] = {
      {"ANSI", "ANSI", 0},
      {"ANSI_CI", "ANSI", kCollationCaseInsensitive},
      {"enus_ai_Ci", "enus", kCollationCaseInsensitive | kCollationAccentInsensitive},
      {"DEP_WI_KI_AI_CI", "DEP", kCollationFlagsMask},
      {"X_CIA", "X_CIA", 0},
      {"_CI", "", kCollationCaseInsensitive},
  };
  for (const Case& c : cases) {
    const TKDBCollationName parsed = ParseCollationName(c.name);
    EXPECT_EQ(parsed.locale_code, c.code) << c.name;
    EXPECT_EQ(parsed.flags, c.flags) << c.name;
  }
}

// Letters move to their upper-case byte: 233 goes to 201 and 154 to 138, a step of 32 or 16. 255
// folds down to 159. Bytes with no partner, such as 247, 223, 181 and 0, stay unchanged.
TEST(CollationTest, AnsiFoldingIsWindows1252UpperCase) {
  struct Case {
    unsigned char from, to;
  };
  const Case cases[] = {{'a', 'A'}, {'z', 'Z'}, {233, 201}, {224, 192}, {246, 214}, {248, 216},
                        {254, 222}, {154, 138}, {156, 140}, {158, 142}, {255, 159}, {'A', 'A'},
                        {247, 247}, {223, 223}, {'_', '_'}, {181, 181}, {0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<unsigned char>(FoldAnsiChar(static_cast<char>(c.from))), c.to) << int{c.from};
  }
  // FoldAnsiText applies the same folding to every byte of the string.
  EXPECT_EQ(FoldAnsiText("caf\xE9"), "CAF\xC9");
}

// Results are only -1, 0 or 1. Trailing spaces are ignored, so "abc" equals "abc   " and "" equals
// "   ". A tab is not a space: "ab " trims to "ab", a prefix of "ab\t", hence -1. Bytes compare
// unsigned, so 0x80 sorts after "z". Folding turns "B" against "a" from -1 into 1, and "a\xFF"
// equals "a\x9F" because 255 folds to 159.
TEST(CollationTest, AnsiOrdersBytesAndFoldsOnlyWhenAsked) {
  struct Case {
    const char* a;
    const char* b;
    int binary, folded;
  };
  const Case cases[] = {
      {"abc", "ABC", 1, 0},        {"\xE9", "\xC9", 1, 0},    {"B", "a", -1, 1},
      {"abc", "abc   ", 0, 0},     {"ab", "abc", -1, -1},     {"", "   ", 0, 0},
      {"a\xFF", "a\x9F", 1, 0},    {"\x80", "z", 1, 1},       {"ab ", "ab\t", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareAnsi(c.a, c.b, false), c.binary) << c.a << " / " << c.b;
    EXPECT_EQ(CompareAnsi(c.b, c.a, false), -c.binary) << c.b << " / " << c.a;
    EXPECT_EQ(CompareAnsi(c.a, c.b, true), c.folded) << c.a << " / " << c.b;
    // Under locale 0, the case-insensitive flag gives the same order as the folded byte
    // comparison.
    EXPECT_EQ(CompareCollated(c.a, c.b, kCollationCaseInsensitive, false), c.folded) << c.a << " / " << c.b;
  }
}

// Apart from the phone-book entry, identifiers rise strictly through the list. The entry after the
// phone book is compared with 0x0407, the identifier the phone book follows.
TEST(LocalesTest, ListStartsWithAnsiAndPlacesThePhoneBookSortAfterGerman) {
  const std::vector<TKDBLocale>& locales = AvailableLocales();
  ASSERT_GT(locales.size(), 10u);
  EXPECT_EQ(locales[0].identifier, 0);
  EXPECT_EQ(locales[0].name, "ANSI (Binary)");
  EXPECT_EQ(locales[0].code, "ANSI");
  std::set<std::string> codes;
  for (size_t i = 0; i < locales.size(); ++i) {
    EXPECT_TRUE(codes.insert(locales[i].code).second) << "duplicate code " << locales[i].code;
    EXPECT_FALSE(locales[i].name.empty()) << locales[i].identifier;
    if (i > 0 && locales[i].identifier != kGermanPhoneBookLocale) {
      const int32_t previous = locales[i - 1].identifier == kGermanPhoneBookLocale ? 0x0407 : locales[i - 1].identifier;
      EXPECT_LT(previous, locales[i].identifier);
    }
    if (locales[i].identifier == 0x0407) {
      ASSERT_LT(i + 1, locales.size());
      EXPECT_EQ(locales[i + 1].identifier, kGermanPhoneBookLocale);
      EXPECT_EQ(locales[i + 1].name, "German (German Phone Book)");
      EXPECT_EQ(locales[i + 1].code, "DEP");
    }
  }
  const TKDBLocale* english = FindLocaleByIdentifier(0x0409);
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(english->name, "English (United States)");
  EXPECT_EQ(english->code, "ENU");
  // The code lookup ignores case and returns a pointer to the same entry the identifier lookup
  // found.
  EXPECT_EQ(FindLocaleByCode("enu"), english);
  // Identifiers below 2000 must have codes ending in L, the others codes ending in C. An
  // identifier this library build does not know is skipped.
  for (int32_t identifier : {1068, 1091, 2092, 2115}) {
    const TKDBLocale* locale = FindLocaleByIdentifier(identifier);
    if (locale == nullptr) continue;  // not every library build knows every identifier
    const char expected = identifier < 2000 ? 'L' : 'C';
    EXPECT_EQ(locale->code.back(), expected) << identifier;
  }
}

// Collations are written with the abbreviated language names (three letters, the L/C forms of Azeri
// and Uzbek, "DEP"); the value is the locale identifier and stays what files store.
TEST(LocalesTest, CollationNamesResolveBothWays) {
  // Resolving ignores case and returns an optional that is empty for an unknown name.
  // GetCollationName writes upper case with the flags always in the order CI, AI, KI, WI, so
  // "ENU_WI_CI" comes back as "ENU_CI_WI".
  struct Case {
    const char* name;
    int32_t collation;
    const char* canonical;
  };
  const Case cases[] = {
      {"ANSI", 0, "ANSI"},
      {"ansi_ci", kCollationCaseInsensitive, "ANSI_CI"},
      {"ENU", 0x0409, "ENU"},
      {"DEU", 0x0407, "DEU"},
      {"deu_ci", 0x0407 | kCollationCaseInsensitive, "DEU_CI"},
      {"DEP_AI", kGermanPhoneBookLocale | kCollationAccentInsensitive, "DEP_AI"},
      {"ENG", 0x0809, "ENG"},
      {"FRA", 0x040C, "FRA"},
      {"FRC", 0x0C0C, "FRC"},
      {"ESN", 0x0C0A, "ESN"},
      {"SVE", 0x041D, "SVE"},
      {"JPN_KI_WI", 0x0411 | kCollationKanaInsensitive | kCollationWidthInsensitive, "JPN_KI_WI"},
      {"ENU_WI_CI", 0x0409 | kCollationCaseInsensitive | kCollationWidthInsensitive, "ENU_CI_WI"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveCollationName(c.name), c.collation) << c.name;
    EXPECT_EQ(GetCollationName(c.collation), c.canonical) << c.name;
  }
  // Only the listed three-letter codes and the four-letter L and C forms resolve. So "ENUS",
  // "DEDE", the bare "AZE" and the empty name all fail.
  for (const char* unknown : {"NOWHERE", "ENUS", "DEDE", "AZE", ""}) {
    EXPECT_FALSE(ResolveCollationName(unknown).has_value()) << unknown;
  }
  for (const auto& [identifier, code] : {std::pair{1068, "AZEL"}, {2092, "AZEC"}, {1091, "UZBL"}, {2115, "UZBC"}}) {
    if (FindLocaleByIdentifier(identifier) == nullptr) continue;  // not every library build orders them
    EXPECT_EQ(ResolveCollationName(code), identifier) << code;
  }
  EXPECT_EQ(GetCollationName(0x0409 | kCollationFlagsMask), "ENU_CI_AI_KI_WI");
  // A value whose locale part is not in the list yields an empty name instead of an error.
  EXPECT_EQ(GetCollationName(0x0FFFF), "");
}

// Locale order differs from byte order. Letters sort alphabetically with lower case before upper
// case, so "a" < "B" and "abc" < "ABC". Accented letters sort after plain ones, and trailing
// spaces still count for nothing. The AI flag drops only accent differences, so lower case still
// sorts first.
TEST(LocalesTest, LocaleOrderHonoursCaseAndAccentFlags) {
  const int32_t english = 0x0409;
  const int32_t ci = kCollationCaseInsensitive;
  const int32_t ai = kCollationAccentInsensitive;
  struct Case {
    const char* a;
    const char* b;
    int32_t collation;
    int order;
  };
  // The phone-book locale sorts \xFC like the two letters ue, so "M\xFCller" matches "Mueller" and
  // precedes "Muller". The plain German locale treats \xFC as an accented u, so with AI it matches
  // "Muller" and follows "Mueller".
  const Case cases[] = {
      {"a", "B", english, -1},  // a locale orders letters, not bytes
      {"abc", "ABC", english, -1},
      {"abc", "ABC", english | ci, 0},
      {"abc", "abc   ", english, 0},
      {"r\xE9sum\xE9", "resume", english, 1},
      {"r\xE9sum\xE9", "resume", english | ai, 0},
      {"\xE9", "\xC9", english | ci, 0},
      {"\xE9", "\xC9", english | ai, -1},  // accents ignored, case still counts
      {"R\xC9SUM\xC9", "resume", english | ai | ci, 0},
      {"co-op", "coop", english, -1},  // punctuation is not ignored: "-" sorts before letters
      {"\x9C", "oe", english | ai | ci, 0},
      {"M\xFCller", "Mueller", kGermanPhoneBookLocale | ai, 0},
      {"M\xFCller", "Muller", kGermanPhoneBookLocale | ai, -1},  // "ue" < "ul"
      {"M\xFCller", "Muller", 0x0407 | ai, 0},
      {"M\xFCller", "Mueller", 0x0407 | ai, 1},  // "ul" > "ue"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareCollated(c.a, c.b, c.collation, false), c.order) << c.a << " / " << c.b << " " << c.collation;
    EXPECT_EQ(CompareCollated(c.b, c.a, c.collation, false), -c.order) << c.b << " / " << c.a;
  }
  // The last argument asks for case-insensitive order even though the collation has no CI flag.
  EXPECT_EQ(CompareCollated("abc", "ABC", english, true), 0);  // the case flag of the caller
}

}  // namespace
}  // namespace kdb
