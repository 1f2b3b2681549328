// SMS-STATUS-REPORT: real reports read field by field and built again octet for octet, the
// meaning of every TP-ST range, the optional parameters, the forms pdutool prints, and a clear
// error for malformed reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pdu/sms_builder.h"
#include "pdu/sms_decoder.h"
#include "pdu/sms_report.h"

using ::testing::HasSubstr;

namespace telmira {
namespace {

struct RealReport {
  const char* source;
  std::string hex;
  bool hasSmsc;
  std::string smsc;
  int reference;
  std::string recipient;
  std::string timestamp;
  std::string discharge;
  int status;
};

const RealReport kReports[] = {
    // +CDS line of a Chinese network quoted in a public TypeScript AT-message parser.
    {"ts parser", "0891683108608805F906750D91683109731147F4313050913492003130509134430000", true,
     "+8613800688509", 117, "+8613903711744", "13/03/05 19:43:29 +00:00",
     "13/03/05 19:43:34 +00:00", 0x00},
    // +CDS of the nRF modem library's unit tests (the modem gives the TPDU without SMSC).
    {"nrf sms test", "06550A912143658709122022118314801220221183148000", false, "", 0x55,
     "+1234567890", "21/02/22 11:38:41 +02:00", "21/02/22 11:38:41 +02:00", 0x00},
    // The status report of a Go SMS library's decoding test (recipient of unknown type).
    {"go sms test",
     "0600048021431130224152046311302241520463"
     "00",
     false, "", 0x00, "1234", "11/03/22 14:25:40 +09:00", "11/03/22 14:25:40 +09:00", 0x00},
};

TEST(StatusReport, RealReportsDecodeAndBuildBack) {
  for (const RealReport& r : kReports) {
    SCOPED_TRACE(r.source);
    const PduDecodeResult d = DecodePdu(r.hex, r.hasSmsc);
    ASSERT_TRUE(d.ok()) << d.error;
    const SmsPdu& p = d.pdu;
    EXPECT_EQ(p.type, SmsMessageType::StatusReport);
    EXPECT_EQ(p.smsc ? p.smsc->number : "", r.smsc);
    EXPECT_EQ(p.messageReference, r.reference);
    EXPECT_EQ(p.address.number, r.recipient);
    EXPECT_EQ(p.timestamp, r.timestamp);
    EXPECT_EQ(p.dischargeTime, r.discharge);
    ASSERT_TRUE(p.status);
    EXPECT_EQ(p.status->value, r.status);
    EXPECT_EQ(p.status->outcome, SmsDeliveryOutcome::Delivered);
    EXPECT_FALSE(p.parameterIndicator);
    EXPECT_FALSE(p.hasUserData);
    EXPECT_FALSE(p.moreMessages);

    // What modemsim sends is built by the same rules: the fields give back the same octets.
    if (p.address.type != 0x91) continue;
    StatusReportRequest again;
    again.smsc = r.smsc;
    again.messageReference = r.reference;
    again.recipient = r.recipient;
    again.timestampHex = p.timestampRaw;
    again.dischargeTimeHex = p.dischargeTimeRaw;
    again.status = r.status;
    const std::string built = BuildStatusReport(again);
    EXPECT_EQ(r.hasSmsc ? built : built.substr(2), r.hex);
  }
}

TEST(StatusReport, EveryStatusRangeHasItsMeaning) {
  struct Case {
    int value;
    SmsDeliveryOutcome outcome;
    const char* meaning;
  };
  using O = SmsDeliveryOutcome;
  const Case cases[] = {
      {0x00, O::Delivered, "received by the SME"},
      {0x01, O::Delivered, "forwarded to the SME, the service centre cannot confirm delivery"},
      {0x02, O::Delivered, "replaced by the service centre"},
      {0x03, O::Delivered, "reserved value"},
      {0x1F, O::Delivered, "value specific to the service centre"},
      {0x20, O::Pending, "congestion"},
      {0x25, O::Pending, "error in SME"},
      {0x26, O::Pending, "reserved value"},
      {0x30, O::Pending, "value specific to the service centre"},
      {0x40, O::Failed, "remote procedure error"},
      {0x46, O::Failed, "validity period expired"},
      {0x49, O::Failed, "the message does not exist"},
      {0x4A, O::Failed, "reserved value"},
      {0x5F, O::Failed, "value specific to the service centre"},
      {0x61, O::Failed, "SME busy"},
      {0x63, O::Failed, "service rejected"},
      {0x66, O::Failed, "reserved value"},
      {0x7F, O::Failed, "value specific to the service centre"},
      {0x80, O::Failed, "reserved value, read as service rejected"},
      {0xFF, O::Failed, "reserved value, read as service rejected"},
  };
  for (const Case& c : cases) {
    const SmsStatus s = DescribeStatus(c.value);
    EXPECT_EQ(s.outcome, c.outcome) << c.value;
    EXPECT_EQ(s.meaning, c.meaning) << c.value;
  }
  EXPECT_EQ(DescribeStatus(0x25).category, "temporary error, the service centre still trying");
  EXPECT_EQ(DescribeStatus(0x65).category,
            "temporary error, the service centre not trying any more");
}

// The first real report with a TP-PI and what it announces appended.
const std::string kBase = "06550A912143658709122022118314801220221183148000";

TEST(StatusReport, OptionalParameters) {
  // PID, DCS 8-bit, UDL 3 and the data.
  const PduDecodeResult all = DecodePdu(kBase +
                                            "07"
                                            "7F"
                                            "04"
                                            "03"
                                            "AABBCC",
                                        false);
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ(all.pdu.parameterIndicator, 0x07);
  EXPECT_EQ(all.pdu.pid, 0x7F);
  EXPECT_EQ(all.pdu.dcs.alphabet, SmsAlphabet::EightBit);
  EXPECT_TRUE(all.pdu.hasUserData);
  EXPECT_EQ(all.pdu.userDataHex, "AABBCC");

  // Only TP-UDL: the coding is the default alphabet; "hello" in 7-bit.
  const PduDecodeResult text = DecodePdu(kBase +
                                             "04"
                                             "05"
                                             "E8329BFD06",
                                         false);
  ASSERT_TRUE(text.ok()) << text.error;
  EXPECT_EQ(text.pdu.text, "hello");

  // An extension octet is read past, reserved bits are ignored; TP-PI 00 announces nothing.
  const PduDecodeResult extended = DecodePdu(kBase +
                                                 "82"
                                                 "00"
                                                 "08",
                                             false);
  ASSERT_TRUE(extended.ok()) << extended.error;
  EXPECT_EQ(extended.pdu.dcs.alphabet, SmsAlphabet::Ucs2);
  EXPECT_FALSE(extended.pdu.hasUserData);
  EXPECT_TRUE(DecodePdu(kBase + "78", false).ok());
  EXPECT_TRUE(DecodePdu(kBase + "00", false).ok());

  struct Bad {
    std::string hex;
    std::string error;
  };
  const Bad bad[] = {
      {kBase + "00"
               "11",
       "1 octet follows the status report's last field at octet 25"},
      {kBase + "01", "the PDU ends at octet 25 inside TP-PID"},
      {kBase + "80", "the PDU ends at octet 25 inside a TP-PI extension octet"},
      {kBase + "04"
               "05"
               "E832",
       "TP-UDL 5 needs 5 octets of user data but the PDU holds 2"},
      // The example of a modem manual, which lacks the message reference.
      {"060C91534810325476171160316255001711603152120000",
       "TP-RA length 145 exceeds 20 semi-octets"},
  };
  for (const Bad& b : bad) EXPECT_EQ(DecodePdu(b.hex, false).error, b.error) << b.hex;
  // Every truncation of a full report is refused.
  const std::string full = kBase +
                           "07"
                           "7F"
                           "04"
                           "03"
                           "AABBCC";
  for (std::size_t n = 2; n + 2 <= full.size(); n += 2) {
    if (n == kBase.size()) continue;  // the report without its optional part is whole
    const std::string prefix = full.substr(0, n);
    EXPECT_FALSE(DecodePdu(prefix, false).ok()) << n;
  }
}

TEST(StatusReport, TextAndJsonForms) {
  StatusReportRequest r;
  r.messageReference = 42;
  r.recipient = "+79261234567";
  r.status = 0x46;
  r.moreMessages = true;
  const PduDecodeResult d = DecodePdu(BuildStatusReport(r));
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_TRUE(d.pdu.moreMessages);
  const std::string text = FormatPduText(d.pdu);
  EXPECT_THAT(text, HasSubstr("Type: SMS-STATUS-REPORT\n")) << text;
  EXPECT_THAT(text, HasSubstr("Message reference: 42\n")) << text;
  EXPECT_THAT(text, HasSubstr("Recipient: +79261234567 (type 91")) << text;
  EXPECT_THAT(text, HasSubstr("Discharge time: 26/01/12 02:00:05 +00:00 (62102120005000)\n"))
      << text;
  EXPECT_THAT(text, HasSubstr("Status: 46: failed, validity period expired (permanent error"))
      << text;
  EXPECT_THAT(text, HasSubstr("Parameter indicator: none\n")) << text;
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Text:"))) << text;
  const std::string json = FormatPduJson(d.pdu);
  EXPECT_THAT(json, HasSubstr("\"type\":\"SMS-STATUS-REPORT\"")) << json;
  EXPECT_THAT(json, HasSubstr("\"recipient\":{")) << json;
  EXPECT_THAT(json, HasSubstr("\"status\":{\"value\":70,\"outcome\":\"failed\"")) << json;
  EXPECT_THAT(json, HasSubstr("\"text\":null")) << json;

  EXPECT_EQ(BuildStatusReport({.recipient = "12a"}), "");
  EXPECT_EQ(BuildStatusReport({.recipient = "1", .timestampHex = "00"}), "");
}

}  // namespace
}  // namespace telmira
