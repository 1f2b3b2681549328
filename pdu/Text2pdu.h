// The SMS PDU codec: SMS-SUBMIT builder with concatenation (texttosms), the fixed-layout
// SMS-DELIVER reader (smstotext) and the user data conversions beneath them. Hex text is upper
// case, two digits per octet, no separators. The PDU is the TPDU of 3GPP TS 23.040 with the SMSC
// address field of 3GPP TS 27.005 PDU mode in front.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdu/codec_environment.h"
#include "pdu/submit_coding.h"

namespace telmira {

// Every refusal of the codec. what() is the fixed message text that the caller records.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One SMS of a message: the whole PDU as hex text (SMSC part first) and the number of octets after
// the SMSC part, which "AT+CMGS=" needs.
struct PduEntry {
  std::string pdu;
  int tpduLength = 0;

  bool operator==(const PduEntry&) const = default;
};
using PduList = std::vector<PduEntry>;

// What smstotext reads from a received SMS-DELIVER, in this order.
struct DecodedSms {
  std::string smscNumber;  // 12 characters, pairs swapped, an "F" filler kept where it falls
  std::string originator;  // 12 characters, formed the same way
  std::string timestamp;   // "YY/MM/DD hh:mm:ss.ZZ", ZZ the swapped time-zone octet
  std::string text;        // the septets of TP-UDL in the GSM alphabet, as Windows-1251 text

  bool operator==(const DecodedSms&) const = default;
};

// Codes `count` units of `data` as TP-User-Data hex for the alphabet that `dcs` AND 0x0E selects:
// 0x00 7-bit packed (TS 23.038 6.1.2.1), 0x04 8-bit and 0x08 UCS2 (bytes as they are). The 7-bit
// coding takes `count` Windows-1251 characters through the GSM 7-bit default alphabet and its
// extension table (pdu/gsm_alphabet.h), at most 160 septets. Throws CodecError.
std::string UserDataToHex(std::string_view data, int count, std::uint8_t dcs);

// The septets of Windows-1251 text in the GSM alphabet, one per byte, an extension character as
// the escape and its septet. Throws CodecError at a character the alphabet cannot carry.
std::string TextToSeptets(std::string_view text);

// Septet values packed as hex (TS 23.038 6.1.2.1) behind `fillBits` zero bits (0 to 6), the fill
// that brings 7-bit text behind a user data header to a septet boundary (TS 23.040 9.2.3.24).
std::string PackSeptets(std::string_view septets, int fillBits = 0);

// Unpacks 7-bit packed user data given as hex: N octets give N + N/7 septet values, one per byte
// (GsmSeptetsToCp1251 turns them into text).
// Characters other than "0"-"9" and "A"-"F" (lower case included) are skipped. Never fails.
std::string UnpackSeptets(std::string_view hex);

// The address semi-octets of a number: a "+" in the first position is dropped, the characters are
// swapped pair by pair and an odd last character is paired with a leading "F": 123 gives 21F3.
// Characters are not validated.
std::string NumberToSemiOctets(std::string_view number);

// The arguments of texttosms as one value, in its order (see texttosms for each).
struct SubmitRequest {
  std::string sca;  // empty: no SMSC in the PDU
  std::uint8_t scaType = kTypeOfAddressUnknown;
  std::string da;
  std::uint8_t daType = kTypeOfAddressUnknown;
  std::uint8_t firstOctet = kFirstOctetSubmit;
  std::uint8_t dcs = kDcsGsm7Bit;
  std::uint8_t vp = kValidityPeriod24Hours;
  std::string udh;
  std::string data;
  int dataLen = 0;
  bool hexData = false;
  bool udhInData = false;
};

// Fills in what this system's choices decide: the coding that ChooseSubmitCoding gives the flags
// (first octet, DCS, validity period, hexData) and the type of address of each number.
void ChooseRequestCoding(SubmitRequest& request, const SubmitFlags& flags);

// The pure builder beneath texttosms: checks the request, plans its parts and encodes each, with
// `reference` as the concatenation reference number. Throws CodecError. Never waits.
PduList BuildSubmitPdus(const SubmitRequest& request, int reference);

class TText2pdu {
 public:
  // The environment gives the reference number's minute and the wait's message pump. It must
  // outlive the codec.
  explicit TText2pdu(CodecEnvironment& environment) : environment_(environment) {}

  // Builds the SMS-SUBMIT PDUs of one message for one recipient. `data` holds the user data bytes
  // (7-bit text, 8-bit bytes, big-endian UCS2 bytes, or hex text with `hexData`); `dataLen` counts
  // units: characters, bytes, or octets of hex (two digits each). Throws CodecError; nothing is
  // returned then. Waits while the local clock reads minute 00.
  PduList texttosms(std::string_view sca, std::uint8_t scaType, std::string_view da,
                    std::uint8_t daType, std::uint8_t firstOctet, std::uint8_t dcs, std::uint8_t vp,
                    std::string_view udh, std::string_view data, int dataLen, bool hexData,
                    bool udhInData);
  // The same with the arguments in one value. The checks come first, so a refused message does
  // not wait; then the reference is read (the wait), then the parts are encoded.
  PduList texttosms(const SubmitRequest& request);

  // Reads a received SMS-DELIVER at the fixed positions of one layout ("0791", a 12-semi-octet
  // SMSC and originator number); the user data is always unpacked as 7-bit text in the GSM
  // alphabet. Never fails.
  DecodedSms smstotext(std::string_view pdu) const;

 private:
  int ReferenceNumber();

  CodecEnvironment& environment_;
};

}  // namespace telmira
