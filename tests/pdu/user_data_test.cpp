// UserDataToHex and UnpackSeptets: the packing values, the DCS selector and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "pdu/Text2pdu.h"

namespace telmira {
namespace {

struct PackCase {
  std::string text;
  std::uint8_t dcs;
  std::string hex;
};

class UserDataToHexTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(UserDataToHexTest, CodesAsTheAlphabetSays) {
  const PackCase& c = GetParam();
  EXPECT_EQ(UserDataToHex(c.text, static_cast<int>(c.text.size()), c.dcs), c.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UserDataToHexTest,
    ::testing::Values(
        PackCase{"hellohello", 0x00, "E8329BFD4697D9EC37"}, PackCase{"hello", 0x00, "E8329BFD06"},
        PackCase{"A", 0x00, "41"},
        // Eight characters fill seven octets exactly; seven leave the last octet's top bit 0.
        PackCase{"12345678", 0x00, "31D98C56B3DD70"}, PackCase{"1234567", 0x00, "31D98C56B3DD00"},
        // Through the GSM alphabet: @ $ _ are the septets 0x00 0x02 0x11, and the euro sign
        // (Windows-1251 0x88) the escape 0x1B and 0x65.
        PackCase{"@$_", 0x00, "004104"}, PackCase{"\x88", 0x00, "9B32"},
        PackCase{"hello", 0x10, "E8329BFD06"},  // flash, 7-bit
        PackCase{"hello", 0xF0, "E8329BFD06"},
        PackCase{std::string("\x04\x1F\x04\x40", 4), 0x18, "041F0440"},  // flash UCS2
        PackCase{std::string("\x00\xFF", 2), 0xF5, "00FF"}, PackCase{"Hi", 0x04, "4869"},
        PackCase{"Hi", 0x14, "4869"}, PackCase{"Hi", 0xF4, "4869"}, PackCase{"Hi", 0x08, "4869"},
        PackCase{"hi", 0x11, "E834"}, PackCase{"hi", 0xF1, "E834"}));

TEST(UserDataToHex, DcsWithBitOneIsRefused) {
  for (std::uint8_t dcs : {0x12, 0x13, 0xF2, 0xF3, 0xF6, 0x0A, 0x0E}) {
    try {
      UserDataToHex("abc", 3, dcs);
      ADD_FAILURE() << "dcs " << int{dcs} << " accepted";
    } catch (const CodecError& e) {
      EXPECT_STREQ(e.what(), "Error: Invalid Data Coding Scheme");
    }
  }
}

TEST(UserDataToHex, CountZeroIsEmptyForEveryDcs) {
  for (int dcs = 0; dcs < 256; ++dcs) {
    EXPECT_EQ(UserDataToHex("", 0, static_cast<std::uint8_t>(dcs)), "");
  }
}

TEST(UserDataToHex, SevenBitLimitsAndEightBitData) {
  const std::string full(160, 'x');
  EXPECT_EQ(UserDataToHex(full, 160, 0).size(), 280u);
  const std::string over(161, 'x');
  EXPECT_THROW(
      {
        try {
          UserDataToHex(over, 161, 0);
        } catch (const CodecError& e) {
          EXPECT_STREQ(e.what(), "Input string greater than 160 characters!");
          throw;
        }
      },
      CodecError);
  // A byte of 0x80 or more, also at a position whose septet emits no octet (i mod 8 = 7).
  for (std::size_t at : {0u, 7u, 9u}) {
    std::string text(10, 'a');
    text[at] = static_cast<char>(0xC0);
    try {
      UserDataToHex(text, 10, 0);
      ADD_FAILURE() << "8-bit byte at " << at << " accepted";
    } catch (const CodecError& e) {
      EXPECT_STREQ(e.what(), "Input string contains 8-bit data!");
    }
  }
  // 8-bit and UCS2 coding take every byte value.
  EXPECT_EQ(UserDataToHex("\xC0", 1, 0x04), "C0");
}

TEST(UserDataToHex, NeverReadsPastTheData) {
  // The count may not exceed the bytes handed over; the view ends where the caller's data ends.
  const std::string buffer = "helloXXXX";
  EXPECT_THROW(UserDataToHex(std::string_view(buffer).substr(0, 5), 6, 0), CodecError);
  EXPECT_THROW(UserDataToHex("ab", -1, 0x04), CodecError);
}

struct UnpackCase {
  std::string hex;
  std::string text;
};

class UnpackSeptetsTest : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackSeptetsTest, GivesOneCharacterPerSeptet) {
  EXPECT_EQ(UnpackSeptets(GetParam().hex), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnpackSeptetsTest,
    ::testing::Values(UnpackCase{"E8329BFD06", "hello"},
                      UnpackCase{"E8329BFD4697D9EC37", "hellohello"},
                      // Seven octets: an eighth character of code 0 from the fill bits.
                      UnpackCase{"31D98C56B3DD00", std::string("1234567\0", 8)},
                      UnpackCase{"31D98C56B3DD70", "12345678"},
                      // Lower-case letters are skipped: only 8, 3, 2, 9, 0, 6 count.
                      UnpackCase{"e8329bfd06", UnpackSeptets("832906")},
                      UnpackCase{"E8329BFD06\r\n", "hello"},
                      UnpackCase{"E8329BFD0", "hell"},  // a trailing odd digit is ignored
                      UnpackCase{"", ""}));

TEST(UnpackSeptets, LowerCaseDoesNotGiveHello) { EXPECT_NE(UnpackSeptets("e8329bfd06"), "hello"); }

TEST(PackSeptets, FillBitsAheadOfTheText) {
  // Behind a 6-octet header one zero bit brings "ab" to the septet boundary: C262, as the
  // concatenation packing of seven zero septets with the header's six octets dropped gives.
  EXPECT_EQ(PackSeptets("ab", 1), "C262");
  EXPECT_EQ(PackSeptets(std::string(7, '\0') + "ab").substr(12), "C262");
  EXPECT_EQ(PackSeptets("a", 6), "4018");  // 0x61 << 6 spills into a second octet
  EXPECT_EQ(PackSeptets(""), "");
}

TEST(UserDataToHex, SevenBitCountsSeptetsAndRefusesWhatTheAlphabetLacks) {
  // 80 euro signs are 160 septets; one more character is one too many.
  const std::string euros(80, '\x88');
  EXPECT_EQ(UserDataToHex(euros, 80, 0).size(), 280u);
  try {
    UserDataToHex(euros + "x", 81, 0);
    ADD_FAILURE() << "161 septets accepted";
  } catch (const CodecError& e) {
    EXPECT_STREQ(e.what(), "Input string greater than 160 characters!");
  }
  for (const char* text : {"a\tb", "`", "\x7F"}) {
    try {
      UserDataToHex(text, static_cast<int>(std::string(text).size()), 0);
      ADD_FAILURE() << text << " accepted";
    } catch (const CodecError& e) {
      EXPECT_STREQ(e.what(), "Input string contains a character outside the GSM 7-bit alphabet!");
    }
  }
}

TEST(UserData, PackAndUnpackRoundTripForEveryLength) {
  // N octets unpack to N + N/7 septets; a text of 8k septets comes back exactly.
  for (int n = 1; n <= 160; ++n) {
    std::string text;
    for (int i = 0; i < n; ++i) text.push_back(static_cast<char>((i * 37 + 11) % 128));
    const std::string hex = PackSeptets(text);
    const std::size_t octets = hex.size() / 2;
    ASSERT_EQ(octets, static_cast<std::size_t>((7 * n + 7) / 8));
    const std::string back = UnpackSeptets(hex);
    ASSERT_EQ(back.size(), octets + octets / 7) << n;
    EXPECT_EQ(back.substr(0, static_cast<std::size_t>(n)), text) << n;
    if (n % 8 == 0) {
      EXPECT_EQ(back, text);
    }
  }
}

}  // namespace
}  // namespace telmira
