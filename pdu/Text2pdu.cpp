// The SMS-SUBMIT builder (texttosms) with concatenation, TS 23.040 9.2.2.2 and 9.2.3.24.1.
#include "pdu/Text2pdu.h"

#include <array>
#include <cstddef>
#include <vector>

#include "pdu/gsm_alphabet.h"
#include "pdu/hex_text.h"
#include "pdu/submit_coding.h"

namespace telmira {

namespace {

constexpr int kMaxSeptets = 160;  // TS 23.040 9.2.3.16: 140 octets of user data
constexpr int kMaxOctets = 140;
constexpr int kConcatElementOctets = 5;  // IEI 00, length 03, reference, total, sequence
constexpr int kMaxParts = 255;           // total and sequence are single octets
// TS 23.040 9.1.2.5: an address field holds at most 10 octets of semi-octets.
constexpr std::size_t kMaxAddressDigits = 20;
constexpr int kWaitStepMs = 100;

// Septets taken by a header of `octets` octets (UDHL included) in 7-bit user data: the text starts
// at the next septet boundary behind it (TS 23.040 9.2.3.24).
int HeaderSeptets(int octets) { return (octets * 8 + 6) / 7; }

std::size_t DigitCount(std::string_view number) {
  return number.size() - (!number.empty() && number.front() == '+' ? 1 : 0);
}

bool ValidTypeOfAddress(std::uint8_t type) {
  return type == kTypeOfAddressUnknown || type == kTypeOfAddressInternational;
}

}  // namespace

std::string NumberToSemiOctets(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  std::string out;
  out.reserve(number.size() + 1);
  for (std::size_t i = 0; i < number.size(); i += 2) {
    out.push_back(i + 1 < number.size() ? number[i + 1] : 'F');
    out.push_back(number[i]);
  }
  return out;
}

int TText2pdu::ReferenceNumber() {
  // Minute 00 would give reference 0; the call waits for minute 01 instead, keeping the
  // application's messages flowing, and gives up when the application is terminating.
  int minute = environment_.CurrentMinute();
  while (minute == 0) {
    if (environment_.Terminating()) {
      throw CodecError("Error: Application is terminating, message not encoded");
    }
    environment_.ProcessMessages();
    environment_.Sleep(kWaitStepMs);
    minute = environment_.CurrentMinute();
  }
  return minute & 0xFF;
}

namespace {

// What checking and planning a request found: every part is encoded from it and the request.
struct SubmitPlan {
  std::size_t smscOctets = 0;  // hex digits of the SMSC part, halved: not in tpduLength
  std::string prefix;          // everything ahead of TP-UDL, the same in every part
  bool sevenBit = true;
  bool concatenated = false;
  int partSize = 0;  // units of data in every part but the last (septets for 7-bit text)
  int parts = 1;
  std::size_t septets = 0;                 // of all 7-bit text, an extension character two
  std::vector<std::size_t> sevenBitParts;  // characters of each part of concatenated 7-bit text
  int udhOctets = 0;  // the user data header as written: UDHL, the caller's elements, concatenation
};

// SMSC part (TS 27.005 3.1): length of what follows, type of address, semi-octets; "00" for none.
std::string SmscPart(const SubmitRequest& r) {
  if (r.sca.empty()) return "00";
  if (r.sca.size() < 2) throw CodecError("Error: Invalid length Destination Address");
  if (DigitCount(r.sca) > kMaxAddressDigits) {
    throw CodecError("Error: SMSC Address longer than 20 digits");
  }
  const std::string semi = NumberToSemiOctets(r.sca);
  if (!ValidTypeOfAddress(r.scaType)) throw CodecError("Error: Invalid Type of Address SC");
  std::string part = hex::Octet(static_cast<unsigned>(semi.size() / 2 + 1));
  hex::AppendOctet(part, r.scaType);
  return part + semi;
}

// The fields from the first octet to TP-VP, as every part has them.
std::string HeaderFields(const SubmitRequest& r, bool udhi, std::size_t daDigits,
                         const std::string& daSemi) {
  std::string fields;
  hex::AppendOctet(fields, r.firstOctet | (udhi ? kFirstOctetUdhi : std::uint8_t{0}));
  fields += "00";  // TP-MR: the modem assigns the message reference
  hex::AppendOctet(fields, static_cast<unsigned>(daDigits));
  hex::AppendOctet(fields, r.daType);
  fields += daSemi;
  fields += "00";  // TP-PID
  hex::AppendOctet(fields, r.dcs);
  // Relative format: one octet.
  if (r.firstOctet & kFirstOctetVpfRelative) hex::AppendOctet(fields, r.vp);
  return fields;
}

// What the checks of the addresses give the plan.
struct CheckedAddresses {
  std::string smscPart;
  std::size_t daDigits = 0;
  std::string daSemi;
};

// The checks of a request, in their order: the SMSC, the destination, the user data's length and
// its coding. Throws the first refusal.
CheckedAddresses CheckRequest(const SubmitRequest& r) {
  CheckedAddresses checked;
  checked.smscPart = SmscPart(r);
  if (r.da.size() < 2) throw CodecError("Error: Invalid length Destination Address");
  checked.daDigits = DigitCount(r.da);
  if (checked.daDigits > kMaxAddressDigits) {
    throw CodecError("Error: Destination Address longer than 20 digits");
  }
  checked.daSemi = NumberToSemiOctets(r.da);
  if (!ValidTypeOfAddress(r.daType)) {
    throw CodecError("Error: Invalid Type of Destination Address");
  }

  // The data must hold what dataLen announces; nothing past it is ever read.
  if (r.dataLen < 0) throw CodecError("Error: Invalid user data length");
  const std::size_t available = r.hexData ? r.data.size() / 2 : r.data.size();
  if (static_cast<std::size_t>(r.dataLen) > available) {
    throw CodecError("Error: User data shorter than its given length");
  }
  // Hex data is copied as octets, so its TP-UDL counts octets; under a 7-bit DCS the receiver
  // would read that count as septets.
  if (r.hexData && (r.dcs & kDcsCodingMask) == 0) {
    throw CodecError("Error: Hex user data needs an 8-bit or UCS2 Data Coding Scheme");
  }
  return checked;
}

// The checks, then the split into parts (which may refuse a header without room or more than
// 255 parts).
SubmitPlan PlanSubmit(const SubmitRequest& r) {
  const CheckedAddresses checked = CheckRequest(r);
  SubmitPlan plan;
  plan.sevenBit = (r.dcs & kDcsCodingMask) == 0;
  const int h = static_cast<int>(r.udh.size() / 2);
  const bool hasUdh = !r.udh.empty();
  if (plan.sevenBit) {
    plan.septets =
        GsmSeptetCount(std::string_view(r.data).substr(0, static_cast<std::size_t>(r.dataLen)));
    plan.concatenated =
        static_cast<std::size_t>(hasUdh ? HeaderSeptets(h + 1) : 0) + plan.septets > kMaxSeptets;
  } else {
    plan.concatenated = (hasUdh ? h + 1 : 0) + r.dataLen > kMaxOctets;
  }
  plan.partSize = r.dataLen;
  if (plan.concatenated) {
    const int headerOctets = h + 1 + kConcatElementOctets;
    plan.partSize =
        plan.sevenBit ? kMaxSeptets - HeaderSeptets(headerOctets) : kMaxOctets - headerOctets;
    if (plan.partSize <= 0) {
      throw CodecError("Error: User data header too long, no room for user data");
    }
    std::size_t parts = static_cast<std::size_t>((r.dataLen + plan.partSize - 1) / plan.partSize);
    if (plan.sevenBit) {
      plan.sevenBitParts =
          GsmPartLengths(std::string_view(r.data).substr(0, static_cast<std::size_t>(r.dataLen)),
                         static_cast<std::size_t>(plan.partSize));
      if (plan.sevenBitParts.empty()) {
        throw CodecError("Error: User data header too long, no room for user data");
      }
      parts = plan.sevenBitParts.size();
    }
    if (parts > static_cast<std::size_t>(kMaxParts)) {
      throw CodecError("Error: Message too long, more than 255 parts");
    }
    plan.parts = static_cast<int>(parts);
  }
  plan.udhOctets =
      hasUdh || plan.concatenated ? h + 1 + (plan.concatenated ? kConcatElementOctets : 0) : 0;

  plan.smscOctets = checked.smscPart.size() / 2;
  plan.prefix = checked.smscPart +
                HeaderFields(r, plan.concatenated || r.udhInData, checked.daDigits, checked.daSemi);
  return plan;
}

// The coded user data of `n` units from `offset`, and its TP-UDL.
std::string EncodeUserData(const SubmitPlan& plan, const SubmitRequest& r, int offset, int n,
                           int& udl) {
  const auto at = static_cast<std::size_t>(offset);
  const auto count = static_cast<std::size_t>(n);
  if (r.hexData) {
    udl = n + plan.udhOctets;
    return r.data.substr(at * 2, count * 2);
  }
  std::array<char, kMaxSeptets> staging{};
  const std::string_view staged(staging.data(), staging.size());
  if (plan.sevenBit && plan.udhOctets > 0) {
    // The text starts at the septet boundary behind the header: fill bits cover the rest of the
    // header's last septet (TS 23.040 9.2.3.24).
    const int headerSeptets = HeaderSeptets(plan.udhOctets);
    const std::string septets = TextToSeptets(std::string_view(r.data).substr(at, count));
    udl = headerSeptets + static_cast<int>(septets.size());
    return PackSeptets(septets, headerSeptets * 7 - plan.udhOctets * 8);
  }
  r.data.copy(staging.data(), count, at);
  udl = plan.sevenBit ? static_cast<int>(plan.septets) : n + plan.udhOctets;
  return UserDataToHex(staged, n, r.dcs);
}

// The units of data in part `sequence` (from 1), which starts at unit `offset`.
int PartUnits(const SubmitPlan& plan, const SubmitRequest& r, int sequence, int offset) {
  if (!plan.sevenBitParts.empty()) {
    return static_cast<int>(plan.sevenBitParts[static_cast<std::size_t>(sequence - 1)]);
  }
  return sequence == plan.parts ? r.dataLen - offset : plan.partSize;
}

// Part `sequence` (from 1) of the plan: `n` units of data from unit `offset`.
PduEntry EncodePart(const SubmitPlan& plan, const SubmitRequest& r, int sequence, int offset, int n,
                    int reference) {
  int udl = 0;
  const std::string userData = EncodeUserData(plan, r, offset, n, udl);

  std::string pdu = plan.prefix;
  hex::AppendOctet(pdu, static_cast<unsigned>(udl));
  if (plan.udhOctets > 0) {
    hex::AppendOctet(pdu, static_cast<unsigned>(plan.udhOctets - 1));
    pdu += r.udh;
    if (plan.concatenated) {
      pdu += "0003";  // TS 23.040 9.2.3.24.1: IEI 00, length 03
      hex::AppendOctet(pdu, static_cast<unsigned>(reference));
      hex::AppendOctet(pdu, static_cast<unsigned>(plan.parts));
      hex::AppendOctet(pdu, static_cast<unsigned>(sequence));
    }
  }
  pdu += userData;
  const int tpduLength = static_cast<int>(pdu.size() / 2 - plan.smscOctets);
  return {std::move(pdu), tpduLength};
}

PduList EncodeParts(const SubmitPlan& plan, const SubmitRequest& r, int reference) {
  PduList list;
  list.reserve(static_cast<std::size_t>(plan.parts));
  int offset = 0;
  for (int s = 1; s <= plan.parts; ++s) {
    const int n = PartUnits(plan, r, s, offset);
    list.push_back(EncodePart(plan, r, s, offset, n, reference));
    offset += n;
  }
  return list;
}

}  // namespace

void ChooseRequestCoding(SubmitRequest& request, const SubmitFlags& flags) {
  const SubmitCoding coding = ChooseSubmitCoding(flags);
  request.scaType = ChooseAddressType(request.sca);
  request.daType = ChooseAddressType(request.da);
  request.firstOctet = coding.firstOctet;
  request.dcs = coding.dcs;
  request.vp = coding.validityPeriod;
  request.hexData = flags.hexData;
}

PduList BuildSubmitPdus(const SubmitRequest& request, int reference) {
  return EncodeParts(PlanSubmit(request), request, reference);
}

PduList TText2pdu::texttosms(const SubmitRequest& request) {
  const SubmitPlan plan = PlanSubmit(request);
  // Every call reads the reference, so every call waits out minute 00, a single SMS too; unless
  // the environment keeps its references for concatenated messages only.
  const int reference =
      plan.concatenated || environment_.SinglePartsReadTheReference() ? ReferenceNumber() : 0;
  return EncodeParts(plan, request, reference);
}

PduList TText2pdu::texttosms(std::string_view sca, std::uint8_t scaType, std::string_view da,
                             std::uint8_t daType, std::uint8_t firstOctet, std::uint8_t dcs,
                             std::uint8_t vp, std::string_view udh, std::string_view data,
                             int dataLen, bool hexData, bool udhInData) {
  return texttosms(SubmitRequest{std::string(sca), scaType, std::string(da), daType, firstOctet,
                                 dcs, vp, std::string(udh), std::string(data), dataLen, hexData,
                                 udhInData});
}

}  // namespace telmira
