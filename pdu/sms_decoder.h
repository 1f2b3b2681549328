// A general decoder of SMS-SUBMIT, SMS-DELIVER and SMS-STATUS-REPORT PDUs (3GPP TS 23.040, with or
// without the SMSC address field of TS 27.005 PDU mode in front): every header field, the data
// coding scheme (TS 23.038 4), the validity period in all three formats, the status report's
// status and optional parameters, the user data header with each information element, and the
// user data as UTF-8 text. Unlike smstotext it reads the fields where
// the PDU puts them and checks every length against the octets present.
//
//   PduDecodeResult r = DecodePdu(hexFromModem, /*hasSmsc=*/true);
//   if (!r.ok()) report(r.error); else use(r.pdu.text, r.pdu.concatenation, ...);
//
// It never throws for bad input and never reads past the text it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmira {

// Message type 2 is an SMS-STATUS-REPORT when the service centre sends it and an SMS-COMMAND when
// a phone does; this decoder reads what a modem hands over, so type 2 is a status report.
enum class SmsMessageType { Deliver, Submit, StatusReport };

// What a status report's TP-ST (TS 23.040 9.2.3.15) says became of the message.
enum class SmsDeliveryOutcome {
  Delivered,  // transaction completed (received, forwarded unconfirmed, replaced)
  Pending,    // a temporary error; the service centre is still trying
  Failed,     // a permanent error, or a temporary one after which it stopped trying
};

struct SmsStatus {
  int value = 0;
  SmsDeliveryOutcome outcome = SmsDeliveryOutcome::Delivered;
  std::string category;  // the group of the value, in words
  std::string meaning;   // the value itself, in words
};

// TP-ST in words. Values with bit 7 set are reserved and read as "service rejected" (failed).
SmsStatus DescribeStatus(int value);

// "delivered", "pending", "failed".
const char* OutcomeName(SmsDeliveryOutcome outcome);

// An address field (TS 23.040 9.1.2.5; the SMSC's as TS 24.011 8.2.5.1 gives it).
struct SmsAddress {
  int length = 0;         // the length octet as written: semi-octets (TP-DA/OA) or octets (SMSC)
  std::uint8_t type = 0;  // type of address octet
  int typeOfNumber = 0;   // bits 6..4 of the type
  int numberingPlan = 0;  // bits 3..0 of the type
  std::string digits;     // semi-octets as characters ("*", "#", "a", "b", "c" for 10..14), or
                          // the alphanumeric text as UTF-8 when typeOfNumber is 5
  std::string number;     // digits with a "+" in front for an international number
};

enum class SmsAlphabet { Gsm7, EightBit, Ucs2 };

// TP-DCS (TS 23.038 4).
struct SmsDataCoding {
  std::uint8_t value = 0;
  std::string group;  // the coding group, in words
  SmsAlphabet alphabet = SmsAlphabet::Gsm7;
  bool compressed = false;          // user data compressed (shown as hex, not decompressed)
  bool reservedAlphabet = false;    // a reserved alphabet, read as GSM 7-bit as TS 23.038 asks
  std::optional<int> messageClass;  // 0 (flash) to 3
  bool autoDelete = false;          // marked for automatic deletion
  // Message waiting indication groups: whether the indication is set and its kind.
  std::optional<bool> waitingActive;
  std::string waitingKind;
};

// TP-VP (TS 23.040 9.2.3.12) of an SMS-SUBMIT.
struct SmsValidityPeriod {
  std::string format;  // "relative", "absolute" or "enhanced"
  std::string raw;     // the field's octets as hex
  std::string text;    // the period or the moment, in words
};

// One information element of the user data header (TS 23.040 9.2.3.24).
struct UdhElement {
  std::uint8_t id = 0;
  std::string name;
  std::string dataHex;
  std::string detail;  // the decoded content of the elements this decoder knows, else empty
};

struct SmsConcatenation {
  int reference = 0;
  int referenceBits = 8;  // 8 (IEI 00) or 16 (IEI 08)
  int total = 0;
  int sequence = 0;
};

struct SmsPdu {
  std::optional<SmsAddress> smsc;  // absent without an SMSC part or with its length 00
  SmsMessageType type = SmsMessageType::Deliver;
  std::uint8_t firstOctet = 0;
  // First-octet flags. DELIVER: moreMessages (TP-MMS clear), loopPrevention, statusReport
  // (TP-SRI); SUBMIT: rejectDuplicates, statusReport (TP-SRR); STATUS-REPORT: moreMessages,
  // loopPrevention, statusReport (TP-SRQ: the report answers an SMS-COMMAND). All: udhi;
  // DELIVER and SUBMIT: replyPath.
  bool moreMessages = false;
  bool loopPrevention = false;
  bool rejectDuplicates = false;
  bool statusReport = false;
  bool udhi = false;
  bool replyPath = false;
  std::optional<int> messageReference;  // TP-MR of a SUBMIT or a STATUS-REPORT
  SmsAddress address;  // TP-DA of a SUBMIT, TP-OA of a DELIVER, TP-RA of a STATUS-REPORT
  std::uint8_t pid = 0;
  SmsDataCoding dcs;
  std::optional<SmsValidityPeriod> validity;  // SUBMIT with TP-VPF other than 00
  std::string timestampRaw;                   // DELIVER, STATUS-REPORT: TP-SCTS octets as hex
  std::string timestamp;                      // DELIVER, STATUS-REPORT: "YY/MM/DD hh:mm:ss +hh:mm"
  // STATUS-REPORT only: TP-DT, TP-ST and the optional TP-PI (TS 23.040 9.2.3.27) with the fields
  // it announces. Absent TP-PID and TP-DCS read as 00; without TP-UDL there is no user data.
  std::string dischargeTimeRaw;
  std::string dischargeTime;
  std::optional<SmsStatus> status;
  std::optional<int> parameterIndicator;  // the first TP-PI octet (extension octets are skipped)
  bool hasUserData = true;                // false for a report without TP-UDL
  int userDataLength = 0;                 // TP-UDL as written (septets or octets)
  std::vector<UdhElement> udh;
  std::optional<SmsConcatenation> concatenation;
  std::string userDataHex;  // the user data behind the header, as hex
  std::string text;         // the user data as UTF-8 (GSM 7-bit and UCS2); empty for 8-bit
  bool textIsHex = false;   // 8-bit or compressed data: only userDataHex tells it
};

struct PduDecodeResult {
  bool ok() const { return error.empty(); }
  SmsPdu pdu;         // meaningful only when ok()
  std::string error;  // what is malformed and where (octet offsets counted from 0)
};

// Decodes one PDU given as hex text (either case; blanks, CR and LF around it are ignored).
// `hasSmsc`: the PDU starts with the SMSC address field, as PDU mode writes it.
PduDecodeResult DecodePdu(std::string_view hex, bool hasSmsc = true);

// The name TS 23.040 9.2.3.24 gives an information element identifier.
std::string UdhElementName(std::uint8_t id);

}  // namespace telmira
