// The protocol numbers of an SMS-SUBMIT that this system sends, and the one decision over them:
// which data coding scheme, first octet and validity period a message gets. Pure, no state.
#pragma once

#include <cstdint>
#include <string_view>

namespace telmira {

// TP-DCS, 3GPP TS 23.038 4.
inline constexpr std::uint8_t kDcsGsm7Bit = 0x00;  // general data coding, GSM 7-bit alphabet
inline constexpr std::uint8_t kDcs8Bit = 0x04;     // general data coding, 8-bit data
inline constexpr std::uint8_t kDcsUcs2 = 0x08;     // general data coding, UCS2
// The bits the codec reads to choose the coding of the user data: 7-bit when none is set.
inline constexpr std::uint8_t kDcsCodingMask = 0x0E;
// Bit 4 says that bits 1 and 0 hold the message class; class 0 (both clear) is a flash SMS.
inline constexpr std::uint8_t kDcsMessageClassGiven = 0x10;
inline constexpr std::uint8_t kDcsMessageClassMask = 0x03;
// Data coding/message class group (1111), 8-bit data, message class 1: what a message with a user
// data header or given as PDU data goes with.
inline constexpr std::uint8_t kDcsDataClass1 = 0xF5;

// The first octet of an SMS-SUBMIT, TS 23.040 9.2.3.1.
inline constexpr std::uint8_t kFirstOctetMtiSubmit = 0x01;    // TP-MTI 01: SMS-SUBMIT
inline constexpr std::uint8_t kFirstOctetVpfRelative = 0x10;  // TP-VPF 10: relative validity
inline constexpr std::uint8_t kFirstOctetSrr = 0x20;          // TP-SRR: a status report asked for
inline constexpr std::uint8_t kFirstOctetUdhi = 0x40;         // TP-UDHI: a user data header
inline constexpr std::uint8_t kFirstOctetSubmit = kFirstOctetMtiSubmit | kFirstOctetVpfRelative;

// TP-VP in relative format, TS 23.040 9.2.3.12.1: 143 < VP <= 167 gives 12 hours plus
// (VP - 143) times 30 minutes, so 167 is 24 hours.
inline constexpr std::uint8_t kValidityPeriod24Hours = 0xA7;

// Type of address, TS 23.040 9.1.2.5 (bit 7 set, type of number, numbering plan ISDN/telephone).
inline constexpr std::uint8_t kTypeOfAddressUnknown = 0x81;        // type of number not given
inline constexpr std::uint8_t kTypeOfAddressInternational = 0x91;  // an international number

// The run's choices that decide the coding, as the options set them.
struct SubmitFlags {
  bool ucs2 = false;         // the text goes as UCS2
  bool binary = false;       // the data are 8-bit bytes
  bool flash = false;        // message class 0
  bool headerGiven = false;  // the caller gives user data header elements
  bool hexData = false;      // the user data are given as hex text (PDU data)
};

struct SubmitCoding {
  std::uint8_t firstOctet = kFirstOctetSubmit;
  std::uint8_t dcs = kDcsGsm7Bit;
  std::uint8_t validityPeriod = kValidityPeriod24Hours;

  bool operator==(const SubmitCoding&) const = default;
};

// The flags apply in this order: UCS2, then 8-bit, then flash (class 0, whatever class bits were
// set); a given header or PDU data override all of them with kDcsDataClass1. A given header also
// sets TP-UDHI in the first octet. The validity period is always 24 hours.
SubmitCoding ChooseSubmitCoding(const SubmitFlags& flags);

// The type of address of a number: international when it holds a "+" anywhere, else unknown.
std::uint8_t ChooseAddressType(std::string_view number);

}  // namespace telmira
