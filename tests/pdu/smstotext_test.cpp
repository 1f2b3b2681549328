// smstotext: the fixed-layout reader, its worked example and what it gives for other input.
#include <gtest/gtest.h>

#include <string>

#include "pdu/Text2pdu.h"
#include "tests/pdu/fake_codec_environment.h"

namespace telmira {
namespace {

const std::string kDeliver = "07919762929090F0040B919762214365F700001210213040502105E8329BFD06";

DecodedSms Read(std::string_view pdu) {
  testing::FakeCodecEnvironment env;
  return TText2pdu(env).smstotext(pdu);
}

TEST(Smstotext, WorkedExample) {
  EXPECT_EQ(Read(kDeliver),
            (DecodedSms{"79262909090F", "79261234567F", "21/01/12 03:04:05.12", "hello"}));
}

TEST(Smstotext, FixedPositionsAndUnpackingRules) {
  // Line ends behind the data are skipped; of the eight septets in seven octets only TP-UDL's
  // count are text (the eighth of seven would be fill bits shown as "@"); the time-zone pair
  // stays as the two swapped characters; lower-case data decodes wrongly.
  const std::string head = kDeliver.substr(0, 54);
  const std::string stamp = kDeliver.substr(0, 52);
  EXPECT_EQ(Read(kDeliver + "\r\n").text, "hello");
  EXPECT_EQ(Read(stamp + "07" + "31D98C56B3DD00").text, "1234567");
  EXPECT_EQ(Read(stamp + "08" + "31D98C56B3DD00").text, "1234567@");
  EXPECT_EQ(Read(stamp + "ZZ" + "31D98C56B3DD00").text, "1234567@");  // no count: all septets
  EXPECT_EQ(Read(head.substr(0, 50) + "8A07E8329BFD06").timestamp, "21/01/12 03:04:05.A8");
  EXPECT_NE(Read(head + "e8329bfd06").text, "hello");
}

TEST(Smstotext, TextIsReadInTheGsmAlphabet) {
  // Hand-packed septets: @ $ _ (00 02 11), the escaped euro sign (1B 65), the currency and section
  // signs (24 5F) in Windows-1251, and "?" for the pound sign (01) and Delta (10), which it lacks.
  const std::string stamp = kDeliver.substr(0, 52);
  EXPECT_EQ(
      Read(stamp + "09" + PackSeptets(std::string("\x00\x02\x11\x1B\x65\x24\x5F\x01\x10", 9))).text,
      "@$_\x88\xA4\xA7??");
}

TEST(Smstotext, OtherLayoutsAndShortInputGiveEmptyTexts) {
  const DecodedSms empty;
  for (std::string pdu :
       {std::string(""), std::string("07"), std::string("0791"), "00" + kDeliver.substr(18),
        "0691" + kDeliver.substr(4), kDeliver.substr(0, 51)}) {
    EXPECT_EQ(Read(pdu), empty) << pdu;
  }
  // The time stamp complete but nothing behind it: three texts and an empty message.
  const DecodedSms noText = Read(kDeliver.substr(0, 52));
  EXPECT_EQ(noText.timestamp, "21/01/12 03:04:05.12");
  EXPECT_EQ(noText.text, "");
  EXPECT_EQ(Read(kDeliver.substr(0, 55)).text, "");
}

TEST(Smstotext, ReadsOnlyTheTextItIsGiven) {
  // A view that ends inside a longer buffer: nothing behind its end is read.
  const std::string buffer = kDeliver.substr(0, 40) + "9999999999999999999999";
  EXPECT_EQ(Read(std::string_view(buffer).substr(0, 40)), DecodedSms{});
}

}  // namespace
}  // namespace telmira
