// A general decoder of SMS-SUBMIT and SMS-DELIVER PDUs (3GPP TS 23.040, with or without the SMSC
// address field of TS 27.005 PDU mode in front): every header field, the data coding scheme
// (TS 23.038 4), the validity period in all three formats, the user data header with each
// information element, and the user data as UTF-8 text. Unlike smstotext it reads the fields where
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

enum class SmsMessageType { Deliver, Submit };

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
  // (TP-SRI); SUBMIT: rejectDuplicates, statusReport (TP-SRR). Both: udhi, replyPath.
  bool moreMessages = false;
  bool loopPrevention = false;
  bool rejectDuplicates = false;
  bool statusReport = false;
  bool udhi = false;
  bool replyPath = false;
  std::optional<int> messageReference;  // TP-MR of a SUBMIT
  SmsAddress address;                   // TP-DA of a SUBMIT, TP-OA of a DELIVER
  std::uint8_t pid = 0;
  SmsDataCoding dcs;
  std::optional<SmsValidityPeriod> validity;  // SUBMIT with TP-VPF other than 00
  std::string timestampRaw;                   // DELIVER: TP-SCTS octets as hex
  std::string timestamp;                      // DELIVER: "YY/MM/DD hh:mm:ss +hh:mm"
  int userDataLength = 0;                     // TP-UDL as written (septets or octets)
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
