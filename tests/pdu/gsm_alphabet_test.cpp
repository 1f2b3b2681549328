// The Windows-1251 side of the GSM 7-bit default alphabet: every byte's septets, written out by
// hand from TS 23.038 6.2.1 (not derived from the codec's table, which the decoder shares), and
// the reverse mapping with its "?".
#include "pdu/gsm_alphabet.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace telmira {
namespace {

// The Windows-1251 bytes whose septets are not the byte itself; every other byte of 0x20..0x7E,
// LF and CR is its own septet, and every byte not listed and outside those is not carried.
const std::map<unsigned, std::string> kMapped = {
    {0x0C, "\x1B\x0A"},                                // form feed: the extension page break
    {0x24, "\x02"},     {0x40, std::string(1, '\0')},  // $ @
    {0x5B, "\x1B\x3C"}, {0x5C, "\x1B\x2F"},            // [ backslash
    {0x5D, "\x1B\x3E"}, {0x5E, "\x1B\x14"},            // ] ^
    {0x5F, "\x11"},                                    // _
    {0x7B, "\x1B\x28"}, {0x7C, "\x1B\x40"},            // { |
    {0x7D, "\x1B\x29"}, {0x7E, "\x1B\x3D"},            // } ~
    {0x88, "\x1B\x65"},                                // euro sign
    {0xA4, "\x24"},     {0xA7, "\x5F"},                // currency sign, section sign
};

std::string Expected(unsigned b) {
  if (auto it = kMapped.find(b); it != kMapped.end()) return it->second;
  if (b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E && b != 0x60)) {
    return std::string(1, static_cast<char>(b));
  }
  return "";  // not carried: controls, the grave accent, DEL, Cyrillic, quotes, dashes, ...
}

TEST(GsmAlphabet, EveryWindows1251ByteHasItsSeptets) {
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string expected = Expected(b);
    std::string septets;
    EXPECT_EQ(AppendGsmSeptets(septets, c), !expected.empty()) << "byte " << b;
    EXPECT_EQ(septets, expected) << "byte " << b;
    EXPECT_EQ(GsmSeptetLength(c), static_cast<int>(expected.size())) << "byte " << b;
    EXPECT_EQ(GsmAlphabetHolds(std::string(1, c)), !expected.empty()) << "byte " << b;
    if (!expected.empty()) {
      EXPECT_EQ(GsmSeptetsToCp1251(expected), std::string(1, c)) << "byte " << b;
    }
  }
}

TEST(GsmAlphabet, SeptetsWindows1251CannotShowBecomeQuestionMarks) {
  // Pound sign, Delta, e acute, inverted exclamation mark; an escape before a code the extension
  // table lacks shows the default character (TS 23.038 6.2.1.1).
  EXPECT_EQ(GsmSeptetsToCp1251(std::string("\x01\x10\x05\x40", 4)), "????");
  EXPECT_EQ(GsmSeptetsToCp1251("\x1B\x41"), "A");
}

TEST(GsmAlphabet, CountingAndFittingNeverSplitAnEscapePair) {
  const std::string text = "ab{c";  // 5 septets
  EXPECT_EQ(GsmSeptetCount(text), 5u);
  EXPECT_EQ(GsmCharactersFitting(text, 2), 2u);
  EXPECT_EQ(GsmCharactersFitting(text, 3), 2u);  // "{" needs two and only one is left
  EXPECT_EQ(GsmCharactersFitting(text, 4), 3u);
  EXPECT_EQ(GsmCharactersFitting(text, 99), 4u);
  EXPECT_EQ(GsmPartLengths(text, 3), (std::vector<std::size_t>{2, 2}));
  EXPECT_TRUE(GsmPartLengths("{", 1).empty());
  EXPECT_TRUE(GsmPartLengths("", 153).empty());
}

}  // namespace
}  // namespace telmira
