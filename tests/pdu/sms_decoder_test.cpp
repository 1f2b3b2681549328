// DecodePdu and its JSON form: what the builder writes decodes back, every field of a DELIVER,
// the alphabets, the header elements, and a clear error for every malformed input.
#include "pdu/sms_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pdu/Text2pdu.h"
#include "pdu/sms_report.h"
#include "tests/pdu/fake_codec_environment.h"

using ::testing::HasSubstr;

namespace telmira {
namespace {

const std::string kDeliver = "07919762929090F0040B919762214365F700001210213040502105E8329BFD06";

SmsPdu MustDecode(const std::string& hex, bool hasSmsc = true) {
  const PduDecodeResult r = DecodePdu(hex, hasSmsc);
  EXPECT_TRUE(r.ok()) << hex << ": " << r.error;
  return r.pdu;
}

PduList Build(std::uint8_t dcs, const std::string& data, const std::string& udh = "",
              std::uint8_t firstOctet = 0x11) {
  testing::FakeCodecEnvironment env{42};
  return TText2pdu(env).texttosms("+79262909090", 0x91, "+79261234567", 0x91, firstOctet, dcs, 0xA7,
                                  udh, data, static_cast<int>(data.size()), false, false);
}

TEST(DecodePdu, DeliverFields) {
  const SmsPdu p = MustDecode(kDeliver);
  ASSERT_TRUE(p.smsc);
  EXPECT_EQ(p.smsc->number, "+79262909090");
  EXPECT_EQ(p.smsc->length, 7);
  EXPECT_EQ(p.type, SmsMessageType::Deliver);
  EXPECT_TRUE(p.moreMessages == false && !p.udhi && !p.replyPath);
  EXPECT_EQ(p.address.number, "+79261234567");
  EXPECT_EQ(p.address.length, 11);
  EXPECT_EQ(p.timestamp, "21/01/12 03:04:05 +03:00");
  EXPECT_EQ(p.timestampRaw, "12102130405021");
  EXPECT_EQ(p.userDataLength, 5);
  EXPECT_EQ(p.text, "hello");
  EXPECT_FALSE(p.validity);
  // The same TPDU without its SMSC part.
  const SmsPdu bare = MustDecode(kDeliver.substr(16), false);
  EXPECT_FALSE(bare.smsc);
  EXPECT_EQ(bare.text, "hello");
}

TEST(DecodePdu, ReadsBackWhatTheBuilderWrites) {
  const SmsPdu one = MustDecode(Build(0x10, "hello")[0].pdu);
  EXPECT_EQ(one.type, SmsMessageType::Submit);
  EXPECT_EQ(one.address.number, "+79261234567");
  EXPECT_EQ(*one.messageReference, 0);
  ASSERT_TRUE(one.validity);
  EXPECT_EQ(one.validity->format, "relative");
  EXPECT_EQ(one.validity->text, "24 hours");
  EXPECT_EQ(one.dcs.messageClass, 0);
  EXPECT_EQ(one.text, "hello");

  // A 7-bit message of three parts: every part names reference, total and its sequence.
  std::string text;
  for (int i = 0; i < 400; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const PduList parts = Build(0x00, text);
  ASSERT_EQ(parts.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const SmsPdu p = MustDecode(parts[i].pdu);
    ASSERT_TRUE(p.concatenation);
    EXPECT_EQ(p.concatenation->reference, 42);
    EXPECT_EQ(p.concatenation->referenceBits, 8);
    EXPECT_EQ(p.concatenation->total, 3);
    EXPECT_EQ(p.concatenation->sequence, static_cast<int>(i) + 1);
    ASSERT_EQ(p.udh.size(), 1u);
    EXPECT_EQ(p.udh[0].id, 0x00);
    joined += p.text;
  }
  EXPECT_EQ(joined, text);

  // UCS2 with a surrogate pair; 8-bit data as hex.
  EXPECT_EQ(MustDecode(Build(0x08, std::string("\xD8\x3D\xDE\x00\x04\x1F", 6))[0].pdu).text,
            "\xF0\x9F\x98\x80\xD0\x9F");
  const SmsPdu eight = MustDecode(Build(0x04, std::string("\x00\xFF", 2))[0].pdu);
  EXPECT_TRUE(eight.textIsHex);
  EXPECT_EQ(eight.userDataHex, "00FF");

  // 7-bit text behind a caller's header: the fill bits are skipped.
  const SmsPdu udh7 = MustDecode(Build(0x00, "abc", "0804BEEF0301", 0x51)[0].pdu);
  ASSERT_TRUE(udh7.concatenation);
  EXPECT_EQ(udh7.concatenation->reference, 0xBEEF);
  EXPECT_EQ(udh7.concatenation->referenceBits, 16);
  EXPECT_EQ(udh7.text, "abc");

  // A long 7-bit text behind a caller's port header: 12 header octets take 14 septets, so each
  // part holds 146 characters behind its fill bits.
  const std::string longText(300, 'k');
  const PduList ported = Build(0x00, longText, "050400000000", 0x51);
  ASSERT_EQ(ported.size(), 3u);
  std::string ports;
  for (const PduEntry& part : ported) {
    const SmsPdu p = MustDecode(part.pdu);
    ASSERT_EQ(p.udh.size(), 2u);
    EXPECT_EQ(p.udh[0].id, 0x05);
    ports += p.text;
  }
  EXPECT_EQ(MustDecode(ported[0].pdu).userDataLength, 160);
  EXPECT_EQ(ports, longText);
}

TEST(DecodePdu, GsmAlphabetWithExtensionTable) {
  // Escape + 0x65 is the euro sign; 0x00, 0x24, 0x5F are @, currency sign, section sign.
  const std::string septets("\x1B\x65\x00\x24\x5F\x1B\x3C\x1B", 8);
  const std::string pdu =
      "0004"
      "0B919762214365F7"
      "0000"
      "12102130405021"
      "08" +
      PackSeptets(septets);
  EXPECT_EQ(MustDecode(pdu).text, "\xE2\x82\xAC@\xC2\xA4\xC2\xA7[\xC2\xA0");
}

TEST(DecodePdu, AlphanumericOriginatorAndClasses) {
  // "Telmira" in 13 semi-octets, type D0; DCS F1: 7-bit, class 1.
  const SmsPdu p = MustDecode(
      "0004"
      "0DD0D432BB9D968701"
      "00F1"
      "12102130405029"
      "02E834");
  EXPECT_EQ(p.address.typeOfNumber, 5);
  EXPECT_EQ(p.address.number, "Telmira");
  EXPECT_EQ(p.dcs.messageClass, 1);
  EXPECT_EQ(p.text, "hi");
  EXPECT_EQ(p.timestamp, "21/01/12 03:04:05 -03:00");  // bit 3 of the zone octet: negative
}

TEST(DecodePdu, ValidityPeriodsAndHeaderElements) {
  struct Case {
    std::string tpdu;
    std::string format;
    std::string text;
  };
  const Case cases[] = {
      {"0100"
       "0B919762214365F7"
       "0000"
       "01E1",
       "", ""},
      {"1100"
       "0B919762214365F7"
       "0000"
       "00"
       "01E1",
       "relative", "5 minutes"},
      {"1100"
       "0B919762214365F7"
       "0000"
       "AA"
       "01E1",
       "relative", "4 days"},
      {"1100"
       "0B919762214365F7"
       "0000"
       "FF"
       "01E1",
       "relative", "63 weeks"},
      {"1900"
       "0B919762214365F7"
       "0000"
       "12102130405021"
       "01E1",
       "absolute", "21/01/12 03:04:05 +03:00"},
      {"0900"
       "0B919762214365F7"
       "0000"
       "41A70000000000"
       "01E1",
       "enhanced", "single shot, 24 hours"},
      {"0900"
       "0B919762214365F7"
       "0000"
       "03103254000000"
       "01E1",
       "enhanced", "01:23:45 (hh:mm:ss)"},
  };
  for (const Case& c : cases) {
    const SmsPdu p = MustDecode(c.tpdu, false);
    EXPECT_EQ(p.validity ? p.validity->format : "", c.format) << c.tpdu;
    EXPECT_EQ(p.validity ? p.validity->text : "", c.text) << c.tpdu;
    EXPECT_EQ(p.text, "a");
  }

  // 16-bit ports, a special message indication and an element this decoder only names.
  const SmsPdu h = MustDecode(
      "4100"
      "0B919762214365F7"
      "00F5"
      "10"
      "0E"
      "05040B8423F0"
      "01028103"
      "7002ABCD"
      "CC",
      false);
  ASSERT_EQ(h.udh.size(), 3u);
  EXPECT_EQ(h.udh[0].detail, "destination port 2948, originator port 9200");
  EXPECT_EQ(h.udh[1].detail, "fax messages waiting: 3, store");
  EXPECT_EQ(h.udh[2].name, "(U)SIM toolkit security header");
  EXPECT_EQ(h.udh[2].dataHex, "ABCD");
  EXPECT_EQ(h.userDataHex, "CC");
  EXPECT_FALSE(h.concatenation);
}

TEST(DecodePdu, MalformedInputGetsAClearError) {
  struct Case {
    std::string hex;
    bool hasSmsc;
    std::string error;
  };
  const Case cases[] = {
      {"", true, "empty PDU"},
      {" \r\n", true, "empty PDU"},
      {"0011Z0", true, "character 5 of the PDU is not a hex digit"},
      {"001", true, "the PDU has an odd number of hex digits"},
      {"07919762929090", true, "the PDU ends at octet 7 inside the SMSC number"},
      {"0002", true, "the PDU ends at octet 2 inside TP-MR"},
      {"03", false, "message type 3 is reserved"},
      {"001100159100", true, "TP-DA length 21 exceeds 20 semi-octets"},
      {kDeliver + "00", true, "1 octet follows the user data at octet 32"},
      {kDeliver.substr(0, kDeliver.size() - 2), true,
       "TP-UDL 5 needs 5 octets of user data but the PDU holds 4"},
      {"0011000B919762214365F70000A7A1", true, "TP-UDL 161 exceeds 160 septets"},
      {"0011000B919762214365F70004A78D", true, "TP-UDL 141 exceeds 140 octets"},
      {"0051000B919762214365F70004A700", true, "TP-UDHI is set but the user data is empty"},
      {"0051000B919762214365F70004A70203AA", true,
       "the user data header length 3 exceeds the user data"},
      {"0051000B919762214365F70004A703020005", true,
       "the user data header element 00 at octet 16 has length 5 but the header has 0 octets left"},
      {"0051000B919762214365F70004A7020100", true,
       "the user data header element at octet 16 has no length octet"},
      {"0051000B919762214365F70000A70100", true,
       "the user data header takes 2 septets but TP-UDL is 1"},
  };
  for (const Case& c : cases) {
    const PduDecodeResult r = DecodePdu(c.hex, c.hasSmsc);
    EXPECT_EQ(r.error, c.error) << c.hex;
  }
}

TEST(DecodePdu, EveryTruncationIsRefused) {
  const std::string concatenated = Build(0x00, std::string(170, 'z'))[0].pdu;
  for (const std::string& full : {kDeliver, concatenated, Build(0x08, "\x04\x1F")[0].pdu}) {
    ASSERT_TRUE(DecodePdu(full).ok());
    for (std::size_t n = 0; n < full.size(); ++n) {
      // Each prefix is copied into a buffer of its own size so ASan sees any read past it.
      const std::string prefix = full.substr(0, n);
      EXPECT_FALSE(DecodePdu(prefix).ok()) << n;
    }
  }
}

TEST(FormatPdu, JsonAndText) {
  const SmsPdu p = MustDecode(Build(0x00, "say \"hi\"\r")[0].pdu);
  const std::string json = FormatPduJson(p);
  EXPECT_THAT(json, HasSubstr("\"type\":\"SMS-SUBMIT\"")) << json;
  EXPECT_THAT(json, HasSubstr("\"number\":\"+79261234567\"")) << json;
  EXPECT_THAT(json, HasSubstr("\"text\":\"say \\\"hi\\\"\\r\"")) << json;
  EXPECT_THAT(json, HasSubstr("\"concatenation\":null")) << json;
  EXPECT_EQ(JsonString(std::string("\x01\x7F\t\\", 4)), "\"\\u0001\\u007F\\t\\\\\"");

  const std::string text = FormatPduText(MustDecode(kDeliver));
  EXPECT_THAT(text, HasSubstr("SMSC: +79262909090 (type 91: international, ISDN/telephone)\n"))
      << text;
  EXPECT_THAT(text, HasSubstr("Time stamp: 21/01/12 03:04:05 +03:00 (12102130405021)\n")) << text;
  EXPECT_THAT(text, HasSubstr("Text: hello\n")) << text;
}

}  // namespace
}  // namespace telmira
