// Builds the PDUs a service centre sends to a phone: SMS-DELIVER (cut into concatenated parts when
// the text is long) and SMS-STATUS-REPORT (3GPP TS 23.040 9.2.2.1 and 9.2.2.3), in the hex form of
// TS 27.005 PDU mode with the SMSC part in front. The simulated modem hands these to the program;
// the tests read them back with DecodePdu.
//
//   std::vector<std::string> parts = BuildDeliver({.sender = "+79261234567", .text = "hello"});
#pragma once

#include <string>
#include <vector>

namespace telmira {

// TP-SCTS / TP-DT octets as hex (TS 23.040 9.2.3.11) for a moment given in its fields; the zone in
// quarter hours east of UTC (negative: west). Fields out of range are taken modulo their range.
std::string SmsTimestampHex(int year, int month, int day, int hour, int minute, int second,
                            int zoneQuarters = 0);

struct DeliverRequest {
  std::string smsc = "+79262909090";  // "" writes an SMSC part of length 00
  std::string sender;                 // digits with an optional "+" (type 91), else type 81
  std::string text;                   // UTF-8
  std::string timestampHex = "62102120000000";  // 26/01/12 02:00:00 +00:00 unless given
  bool ucs2 = false;                            // UCS2 even when the GSM alphabet holds the text
  int reference = 1;                            // of the concatenation header, when one is needed
  bool sixteenBitReference = false;             // information element 08 instead of 00
  bool statusReportIndication = false;
};

// One PDU for a text that fits one SMS, else one per part, each with the concatenation header.
// GSM 7-bit when the alphabet holds the whole text (an escape pair never split), else UCS2 (a
// surrogate pair never split). Empty when the sender is not digits.
std::vector<std::string> BuildDeliver(const DeliverRequest& request);

struct StatusReportRequest {
  std::string smsc = "+79262909090";
  int messageReference = 0;                         // TP-MR of the submission reported on
  std::string recipient;                            // TP-RA: the submission's destination
  std::string timestampHex = "62102120000000";      // TP-SCTS
  std::string dischargeTimeHex = "62102120005000";  // TP-DT
  int status = 0;                                   // TP-ST
  bool moreMessages = false;                        // TP-MMS clear: more messages are waiting
};

// Empty when the recipient is not digits or a time stamp is not 14 hex digits.
std::string BuildStatusReport(const StatusReportRequest& request);

}  // namespace telmira
