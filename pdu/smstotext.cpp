// The fixed-layout reader of a received SMS-DELIVER (smstotext). For a general decoder of every
// field see pdu/sms_decoder.h.
#include <cstddef>

#include "pdu/Text2pdu.h"
#include "pdu/gsm_alphabet.h"
#include "pdu/hex_text.h"

namespace telmira {

namespace {

// Character positions of the one layout read, counted from 0: "0791", a 12-semi-octet SMSC number,
// first octet, originator length and type, a 12-semi-octet originator, PID, DCS, SCTS, UDL, UD.
constexpr std::size_t kSmscAt = 4;
constexpr std::size_t kOriginatorAt = 22;
constexpr std::size_t kTimestampAt = 38;
constexpr std::size_t kTimestampEnd = 52;
constexpr std::size_t kUserDataLengthAt = 52;
constexpr std::size_t kUserDataAt = 54;

std::string SwapPairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(text[i + 1]);
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

DecodedSms TText2pdu::smstotext(std::string_view pdu) const {
  DecodedSms result;
  // A text that stops before the time stamp is complete is not this layout either: nothing is
  // decoded from it, as for any other text that does not start with "0791".
  if (pdu.substr(0, 4) != "0791" || pdu.size() < kTimestampEnd) return result;

  result.smscNumber = SwapPairs(pdu.substr(kSmscAt, 12));
  result.originator = SwapPairs(pdu.substr(kOriginatorAt, 12));
  const std::string stamp = SwapPairs(pdu.substr(kTimestampAt, 14));
  static constexpr char kSeparators[] = "// ::.";
  for (std::size_t i = 0; i < 7; ++i) {
    if (i > 0) result.timestamp.push_back(kSeparators[i - 1]);
    result.timestamp.append(stamp, i * 2, 2);
  }
  if (pdu.size() > kUserDataAt) {
    std::string septets = UnpackSeptets(pdu.substr(kUserDataAt));
    // Seven octets hold eight septets; when the sender packed only seven, the last one is made of
    // fill bits and would show as "@" (septet 0). TP-UDL says how many septets are text.
    const int high = hex::UpperDigit(pdu[kUserDataLengthAt]);
    const int low = hex::UpperDigit(pdu[kUserDataLengthAt + 1]);
    if (high >= 0 && low >= 0) {
      const auto udl = static_cast<std::size_t>(high * 16 + low);
      if (udl < septets.size()) septets.resize(udl);
    }
    result.text = GsmSeptetsToCp1251(septets);
  }
  return result;
}

}  // namespace telmira
