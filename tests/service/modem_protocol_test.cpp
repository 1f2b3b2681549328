#include <gtest/gtest.h>

#include <optional>

#include "service/ModemProtocol.h"

namespace telmira::service {
namespace {

TEST(ModemProtocol, ReadsTheAnswersOfTheHealthChecksAndOfASubmission) {
  EXPECT_EQ(ParseSignalQuality("\r\n+CSQ: 20,99\r\n\r\nOK\r\n"), 20);
  EXPECT_EQ(ParseSignalQuality("+CSQ: 99,99\r\nOK"), 99);
  EXPECT_EQ(ParseSignalQuality("+CSQ: 45,0"), std::nullopt);  // outside 0..31 and 99
  EXPECT_EQ(ParseSignalQuality("OK"), std::nullopt);

  struct Case {
    const char* answer;
    std::optional<std::string> registration;
  };
  const Case registrations[] = {
      {"+CREG: 0,1\r\nOK", "home"},
      {"+CREG: 2,5,\"1A2B\",\"00C3\"\r\nOK", "roaming"},
      {"+CREG: 0,2\r\nOK", "searching"},
      {"+CREG: 1,3\r\nOK", "denied"},
      {"+CREG: 0,0\r\nOK", "unregistered"},
      {"+CREG: 1", "home"},  // the unsolicited form carries <stat> alone
      {"+CREG: 0,9\r\nOK", std::nullopt},
      {"ERROR", std::nullopt},
  };
  for (const Case& c : registrations) EXPECT_EQ(ParseRegistration(c.answer), c.registration);
  EXPECT_EQ(ParseOperator("\r\n+COPS: 0,0,\"SIMNET\",7\r\n\r\nOK\r\n"), "SIMNET");
  EXPECT_EQ(ParseOperator("+COPS: 0,2,\"25001\"\r\nOK"), "25001");
  EXPECT_EQ(ParseOperator("+COPS: 0\r\nOK"), std::nullopt);  // not registered: no operator
  EXPECT_EQ(ParseOperator("+COPS: 0,0,\"\"\r\nOK"), std::nullopt);
  EXPECT_EQ(ParseOperator("+COPS: 0,0,\"half"), std::nullopt);
  EXPECT_EQ(ParseOperator("ERROR"), std::nullopt);
  EXPECT_TRUE(CanSend("home"));
  EXPECT_TRUE(CanSend("roaming"));
  EXPECT_FALSE(CanSend("searching"));

  EXPECT_EQ(ParseMessageReference("\r\n+CMGS: 17\r\n\r\nOK\r\n"), 17);
  EXPECT_EQ(ParseMessageReference("+CMGS: 255"), 255);
  EXPECT_EQ(ParseMessageReference("+CMGS: 256"), std::nullopt);
  EXPECT_EQ(ParseMessageReference("OK"), std::nullopt);
  EXPECT_EQ(ParseCmsErrorCode("\r\n+CMS ERROR: 38\r\n"), 38);
  EXPECT_EQ(ParseCmsErrorCode("ERROR"), std::nullopt);
}

TEST(ModemProtocol, TriesAgainOnlyAfterATemporaryRefusal) {
  for (int code : {38, 41, 42, 47, 331, 332, 500}) EXPECT_TRUE(IsTemporaryCmsError(code)) << code;
  // Unassigned number, barred, rejected, invalid PDU parameter, SMSC address unknown.
  for (int code : {1, 10, 21, 304, 330}) EXPECT_FALSE(IsTemporaryCmsError(code)) << code;
}

TEST(ModemProtocol, GivesTheRelativeValidityPeriodThatCoversTheMinutes) {
  // TS 23.040 9.2.3.12.1: 5-minute steps to 12 h, 30-minute steps to 24 h, days to 30, then weeks.
  struct Case {
    std::optional<int> minutes;
    int octet;
  };
  const Case cases[] = {
      {std::nullopt, 0xA7},
      {1, 0},
      {5, 0},
      {6, 1},
      {720, 143},
      {721, 144},
      {1440, 167},
      {1441, 168},
      {2 * 1440, 168},
      {30 * 1440, 196},
      {31 * 1440, 197},
      {63 * 7 * 1440, 255},
      {100 * 7 * 1440, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidityPeriodOctet(c.minutes), c.octet) << c.minutes.value_or(-1);
  }
}

TEST(ModemProtocol, CodesTextAsGsm7BitWhenTheAlphabetHoldsItElseAsUcs2) {
  SmsUserData latin = EncodeUserData("Price: 5 EUR [ok]");
  EXPECT_FALSE(latin.ucs2);
  EXPECT_EQ(latin.data, "Price: 5 EUR [ok]");
  EXPECT_EQ(latin.length, 17);
  SmsUserData cyrillic = EncodeUserData("\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
  EXPECT_TRUE(cyrillic.ucs2);
  EXPECT_EQ(cyrillic.data, std::string("\x04\x1F\x04\x40\x04\x38", 6));
  EXPECT_EQ(cyrillic.length, 6);
  // Outside the Basic Multilingual Plane: a surrogate pair.
  SmsUserData emoji = EncodeUserData("\xF0\x9F\x98\x80");
  EXPECT_TRUE(emoji.ucs2);
  EXPECT_EQ(emoji.data, std::string("\xD8\x3D\xDE\x00", 4));
}

TEST(ModemProtocol, KeepsToTheRateLimitOverAnyMinute) {
  RateLimiter none;
  for (int i = 0; i < 100; ++i) none.Record(i);
  EXPECT_EQ(none.WaitBeforeNext(100), 0);

  RateLimiter limit(3);
  EXPECT_EQ(limit.WaitBeforeNext(0), 0);
  limit.Record(0);
  limit.Record(10'000);
  EXPECT_EQ(limit.WaitBeforeNext(20'000), 0);
  limit.Record(20'000);
  EXPECT_EQ(limit.WaitBeforeNext(30'000), 30'000);  // until the first leaves the minute
  EXPECT_EQ(limit.WaitBeforeNext(60'000), 0);
  limit.Record(60'000);
  EXPECT_EQ(limit.WaitBeforeNext(60'001), 9'999);
}

}  // namespace
}  // namespace telmira::service
