#include "text/charset.h"

#include <gtest/gtest.h>

namespace telmira {
namespace {

TEST(Charset, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string utf8 = Cp1251ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp1251(utf8), all);
}

TEST(Charset, KnownCharacters) {
  struct Row {
    std::string cp1251;
    std::string utf8;
  };
  const Row rows[] = {
      {"hello", "hello"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2!", "Привет!"},
      {"\xA8\xB8", "Ёё"},
      {"\xB9 \x88 \x85 \x96 \x97", "№ € … – —"},
      {"\xAB\xBB\xA0", "«»\u00A0"},
      {"\xA5\xB4\xAA\xBA\xB2\xB3\xAF\xBF", "ҐґЄєІіЇї"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Cp1251ToUtf8(row.cp1251), row.utf8) << row.utf8;
    EXPECT_EQ(Utf8ToCp1251(row.utf8), row.cp1251) << row.utf8;
  }
}

TEST(Charset, MissingAndMalformedBecomeQuestionMarks) {
  struct Row {
    std::string utf8;
    std::string cp1251;
    bool valid;
  };
  const Row rows[] = {
      {"\xE4\xB8\xAD", "?", true},          // a CJK character Windows-1251 lacks
      {"x\xF0\x9F\x98\x80y", "x?y", true},  // an emoji
      {"\xC3\xA9", "?", true},              // e acute: not in Windows-1251
      {"\x80", "?", false},                 // stray continuation byte
      {"\xD0", "?", false},                 // truncated sequence at the end
      {"\xD0x", "?x", false},               // truncated in the middle
      {"\xC0\xAF", "??", false},            // overlong "/"
      {"\xED\xA0\x80", "???", false},       // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", "????", false},  // above U+10FFFF
      {"\xFF", "?", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Utf8ToCp1251(row.utf8), row.cp1251);
    EXPECT_EQ(IsValidUtf8(row.utf8), row.valid);
  }
}

TEST(Charset, ExternalTextRule) {
  EXPECT_EQ(ExternalTextToCp1251("plain"), "plain");
  EXPECT_EQ(ExternalTextToCp1251("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");
  // Not UTF-8: the bytes are already Windows-1251 and stay as they are.
  EXPECT_EQ(ExternalTextToCp1251("\xCF\xF0\xE8"), "\xCF\xF0\xE8");
  // A UTF-8 file saved with a byte-order mark: the mark is not text ("?" or a rejected number).
  EXPECT_EQ(ExternalTextToCp1251("\xEF\xBB\xBF+79261234567"), "+79261234567");
  EXPECT_EQ(ExternalTextToCp1251("\xEF\xBB\xBF\xD0\x9F"), "\xCF");
}

}  // namespace
}  // namespace telmira
