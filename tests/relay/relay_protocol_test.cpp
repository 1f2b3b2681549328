// Block framing, request parsing and the code page conversions of the relay's wire text.
#include <gtest/gtest.h>

#include <string>

#include "relay/AnsiCodePage.h"
#include "relay/RelayProtocol.h"

namespace telmira {
namespace {

// Checks the text layer under the relay by direct calls, with no sockets or SMS service. A text of
// at most 254 bytes becomes a 255-byte block, is read back up to its first zero, and is then split
// at the first "|" into number and message. The code page and UTF-8 conversions turn those bytes
// into UTF-16 and back, putting a replacement where a character has no counterpart. The functions
// share no state here, so the tests can run in any order.
TEST(RelayBlock, TextThenZerosUpToTheBlocksEnd) {
  // 254 is the longest text that fits: it fills bytes 0 to 253 and leaves byte 254 as the only
  // zero.
  for (std::size_t length : {0u, 1u, 100u, 253u, 254u}) {
    const std::string text(length, 'x');
    const auto block = BuildRelayBlock(text);
    ASSERT_TRUE(block) << length;
    EXPECT_EQ(block->size(), 255u);
    for (std::size_t i = 0; i < block->size(); ++i) {
      EXPECT_EQ((*block)[i], i < length ? 'x' : 0) << "length " << length << " byte " << i;
    }
  }
}

TEST(RelayBlock, RefusesWhatTheReceiverCouldNotRead) {
  EXPECT_FALSE(BuildRelayBlock(std::string(255, 'x')));  // no room for the terminator
  // The length 5 is passed explicitly because a plain C string would end at "ab". A reader stops
  // at the first zero, so "cd" would be lost if such a block were built.
  EXPECT_FALSE(BuildRelayBlock(std::string("ab\0cd", 5)));
}

TEST(RelayBlock, TextRunsToTheFirstZeroOrTheEndOfWhatArrived) {
  const unsigned char withZero[] = {'O', 'K', 0, 'x', 0};
  EXPECT_EQ(ReadBlockText(withZero), "OK");
  const unsigned char withoutZero[] = {'a', 'b', 'c'};
  EXPECT_EQ(ReadBlockText(withoutZero), "abc");
  EXPECT_EQ(ReadBlockText({}), "");
  // With no zero anywhere, the block's size is the only thing that ends the text.
  RelayBlock full;
  full.fill('z');
  EXPECT_EQ(ReadBlockText(full), std::string(255, 'z'));
}

TEST(RelayRequest, FirstSeparatorSplitsAndOnlyTheEmptyTextStops) {
  struct Case {
    std::string text;
    bool stop, malformed;
    std::string number, message;
  } cases[] = {
      {"", true, false, "", ""},
      // Text without "|" is no stop request: whatever reaches the port by chance is malformed.
      {"+79261234567", false, true, "", ""},
      {"GET / HTTP/1.1\r\n", false, true, "", ""},
      {"+79261234567|Hello", false, false, "+79261234567", "Hello"},
      {"+79261234567|a|b", false, false, "+79261234567", "a|b"},
      {"|Hello", false, false, "", "Hello"},
      {"+79261234567|", false, false, "+79261234567", ""},
      {"|", false, false, "", ""},
  };
  for (const Case& c : cases) {
    const RelayRequest request = ParseRelayRequest(c.text);
    EXPECT_EQ(request.stop, c.stop) << c.text;
    EXPECT_EQ(request.malformed, c.malformed) << c.text;
    EXPECT_EQ(request.number, c.number) << c.text;
    EXPECT_EQ(request.message, c.message) << c.text;
  }
  // Joining escapes nothing. The message may hold "|" because parsing splits at the first one, but
  // a "|" in the number would shift the split.
  EXPECT_EQ(MakeSendRequestText("+7926", "a|b"), "+7926|a|b");
}

TEST(AnsiCodePage, EveryByteSurvivesTheRoundTrip) {
  for (AnsiCodePage page : {AnsiCodePage::Windows1251, AnsiCodePage::Windows1252}) {
    std::string all;
    // Byte 0 is left out because the way back stops at a 0 unit. The other 255 values include
    // bytes the code pages leave unassigned, such as 0x98 in Windows-1251, and these must survive
    // too.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string wide = AnsiToUtf16(all, page);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(Utf16ToAnsi(wide, page), all) << static_cast<int>(page);
  }
}

TEST(AnsiCodePage, KnownCharacters) {
  // "Привет" in Windows-1251, Ё/ё, the euro sign and the numero sign.
  EXPECT_EQ(AnsiToUtf16("\xCF\xF0\xE8\xE2\xE5\xF2", AnsiCodePage::Windows1251), u"Привет");
  EXPECT_EQ(AnsiToUtf16("\xA8\xB8\x88\xB9", AnsiCodePage::Windows1251), u"Ёё€№");
  // The euro sign is 0x80 here but 0x88 in Windows-1251, so mixing up the pages would show.
  EXPECT_EQ(AnsiToUtf16("\xE9\x80", AnsiCodePage::Windows1252), u"é€");
  EXPECT_EQ(Utf16ToAnsi(u"é", AnsiCodePage::Windows1252), "\xE9");
}

TEST(AnsiCodePage, MissingCharactersBecomeTheDefaultCharacterOnePerUnit) {
  EXPECT_EQ(Utf16ToAnsi(u"aé", AnsiCodePage::Windows1251), "a?");
  EXPECT_EQ(Utf16ToAnsi(u"Ж", AnsiCodePage::Windows1252), "?");
  // U+1F600 is a surrogate pair, two UTF-16 units, hence two question marks.
  EXPECT_EQ(Utf16ToAnsi(u"x\U0001F600y", AnsiCodePage::Windows1251), "x??y");
  // Conversion stops at the first 0 unit, as for a C string.
  EXPECT_EQ(Utf16ToAnsi(std::u16string(u"ab\0cd", 5), AnsiCodePage::Windows1251), "ab");
}

TEST(AnsiCodePage, NamesOfTheCodePages) {
  EXPECT_EQ(ParseAnsiCodePage("1251"), AnsiCodePage::Windows1251);
  EXPECT_EQ(ParseAnsiCodePage("CP1252"), AnsiCodePage::Windows1252);
  EXPECT_EQ(ParseAnsiCodePage("windows-1251"), AnsiCodePage::Windows1251);
  EXPECT_FALSE(ParseAnsiCodePage("utf-8"));
  EXPECT_FALSE(ParseAnsiCodePage(""));
}

// The literal "a\x80" "b" is split in two because a hex escape takes in every hex digit that
// follows, and b is one.
TEST(Utf8, RoundTripAndMalformedInput) {
  const std::u16string wide = u"Hi Привет \U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(wide)), wide);
  // A stray continuation byte, a cut sequence, an overlong form and an encoded surrogate.
  EXPECT_EQ(Utf8ToUtf16("a\x80"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xD0"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  // After 0xED only 0x80 to 0x9F may follow, so 0xA0 ends the sequence at once and each of the
  // three bytes is replaced separately.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

// At least one digit is required: "+1" passes while "+" and the empty text fail.
TEST(IsPhoneNumber, AnOptionalPlusThenDigitsOnly) {
  for (const char* number : {"+79261234567", "79261234567", "112", "+1"}) {
    EXPECT_TRUE(IsPhoneNumber(number)) << number;
  }
  for (const char* number : {"", "+", "++7", "-P", "7 926", "+7,+8", "/etc/passwd", "7a"}) {
    EXPECT_FALSE(IsPhoneNumber(number)) << number;
  }
}

}  // namespace
}  // namespace telmira
