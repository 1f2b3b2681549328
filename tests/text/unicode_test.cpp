#include "text/unicode.h"

#include <gtest/gtest.h>

namespace telmira {
namespace {

TEST(Unicode, AppendUtf8AtEachLengthBoundaryAndReplacement) {
  struct Row {
    std::uint32_t codePoint;
    std::string utf8;
  };
  const Row rows[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Surrogates and values past U+10FFFF have no UTF-8 form.
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& row : rows) {
    std::string out;
    AppendUtf8(out, row.codePoint);
    EXPECT_EQ(out, row.utf8) << std::hex << row.codePoint;
  }
}

TEST(Unicode, Utf16ToUtf8JoinsPairsAndReplacesLoneHalves) {
  EXPECT_EQ(Utf16ToUtf8(u"a\U0001F600b"),
            "a\xF0\x9F\x98\x80"
            "b");
  // A high half at the end, a high half before a non-surrogate, a low half alone: each one U+FFFD,
  // and the unit after it is kept.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xD83D}), "x\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'y'}), "\xEF\xBF\xBDy");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(Unicode, Utf8ToUtf16GivesOneReplacementPerMalformedByte) {
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  // Past U+10FFFF, and a lead byte no sequence starts with.
  EXPECT_EQ(Utf8ToUtf16("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xFF"
                        "a"),
            u"\uFFFDa");
  char32_t codePoint = 0;
  EXPECT_EQ(DecodeUtf8("\xE2\x82\xAC", 0, codePoint), 3u);
  EXPECT_EQ(codePoint, U'\u20AC');
  EXPECT_EQ(DecodeUtf8("\xE2\x82", 0, codePoint), 0u);
}

}  // namespace
}  // namespace telmira
