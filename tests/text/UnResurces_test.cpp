/*
 * Checks transliteration, upper-casing and Cyrillic detection on Windows-1251 bytes, with Cp
 * converting the UTF-8 literals of both input and expected text first.
 */
#include "text/UnResurces.h"

#include <gtest/gtest.h>

#include "text/charset.h"

namespace telmira {
namespace {

std::string Cp(const char* utf8) { return Utf8ToCp1251(utf8); }

TEST(Transliterate, ExamplesOfTheRule) {
  struct Row {
    const char* in;
    const char* out;
  };
  // The Ж rows show when the second letter is a capital too: after a Cyrillic capital, unless a
  // small letter follows.
  const Row rows[] = {
      {"", ""},
      {"Щука", "Sjuka"},
      {"ЩУКА", "SjUKA"},
      {"Ёлка", "Yolka"},
      {"№5", "#5"},
      {"ЖЖж", "ZhZhzh"},
      {"ЖЖ", "ZhZH"},
      {"AЖЖ", "AZhZH"},  // a Latin capital clears the flag: the first Ж starts a new run
      {"ЬЪьъ", "'~'~"},
      {"Привет, мир!", "Privet, mir!"},
      {"ЄІЇҐєіїґ", "ЄІЇҐєіїґ"},  // other letters of the code page pass through
      {"съешь же ещё", "s~esh' zhe esjyo"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Transliterate(Cp(row.in)), Cp(row.out)) << row.in;
  }
}

TEST(Transliterate, AllCapitalsAndSmallLettersHaveEntries) {
  // 192 to 255 hold А to я; a letter without an entry would pass through and still count as
  // Cyrillic.
  for (int c = 192; c < 256; ++c) {
    std::string one(1, static_cast<char>(c));
    EXPECT_FALSE(HasCyrillic(Transliterate(one))) << c;
  }
}

TEST(UpCaseCyr, Table) {
  EXPECT_EQ(UpCaseCyr('a'), 'A');
  EXPECT_EQ(UpCaseCyr('Z'), 'Z');
  EXPECT_EQ(UpCaseCyr('\xE0'), '\xC0');
  EXPECT_EQ(UpCaseCyr('\xFF'), '\xDF');
  // ё lies outside the block whose cases are 0x20 apart: 0xB8 - 0x10 = 0xA8.
  EXPECT_EQ(UpCaseCyr('\xB8'), '\xA8');
  EXPECT_EQ(UpCaseCyr('\xB3'), '\xB3');  // і stays
  EXPECT_EQ(UpCaseCyr('1'), '1');
}

TEST(HasCyrillic, OnlyCodesFrom192) {
  EXPECT_FALSE(HasCyrillic(""));
  EXPECT_FALSE(HasCyrillic(Cp("Ёё ok")));
  EXPECT_TRUE(HasCyrillic(Cp("x я")));
  EXPECT_TRUE(HasCyrillic("\xC0"));
}

}  // namespace
}  // namespace telmira
