// The choice of the SMS-SUBMIT coding.
#include "pdu/submit_coding.h"

namespace telmira {

SubmitCoding ChooseSubmitCoding(const SubmitFlags& flags) {
  SubmitCoding coding;
  std::uint8_t dcs = kDcsGsm7Bit;
  if (flags.ucs2) dcs = kDcsUcs2;
  if (flags.binary) dcs |= kDcs8Bit;
  if (flags.flash) {
    dcs |= kDcsMessageClassGiven;
    dcs &= static_cast<std::uint8_t>(~kDcsMessageClassMask);
  }
  if (flags.headerGiven || flags.hexData) dcs = kDcsDataClass1;
  coding.dcs = dcs;
  if (flags.headerGiven) coding.firstOctet |= kFirstOctetUdhi;
  return coding;
}

std::uint8_t ChooseAddressType(std::string_view number) {
  return number.find('+') != std::string_view::npos ? kTypeOfAddressInternational
                                                    : kTypeOfAddressUnknown;
}

}  // namespace telmira
