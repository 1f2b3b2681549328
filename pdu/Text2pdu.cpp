// The SMS-SUBMIT builder (texttosms) with concatenation, TS 23.040 9.2.2.2 and 9.2.3.24.1.
#include "pdu/Text2pdu.h"

#include <array>
#include <cstddef>
#include <vector>

#include "pdu/gsm_alphabet.h"
#include "pdu/hex_text.h"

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

bool ValidTypeOfAddress(std::uint8_t type) { return type == 0x81 || type == 0x91; }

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

PduList TText2pdu::texttosms(std::string_view sca, std::uint8_t scaType, std::string_view da,
                             std::uint8_t daType, std::uint8_t firstOctet, std::uint8_t dcs,
                             std::uint8_t vp, std::string_view udh, std::string_view data,
                             int dataLen, bool hexData, bool udhInData) {
  // SMSC part (TS 27.005 3.1): length of what follows, type of address, semi-octets.
  std::string smscPart = "00";
  if (!sca.empty()) {
    if (sca.size() < 2) throw CodecError("Error: Invalid length Destination Address");
    if (DigitCount(sca) > kMaxAddressDigits) {
      throw CodecError("Error: SMSC Address longer than 20 digits");
    }
    const std::string semi = NumberToSemiOctets(sca);
    if (!ValidTypeOfAddress(scaType)) throw CodecError("Error: Invalid Type of Address SC");
    smscPart = hex::Octet(static_cast<unsigned>(semi.size() / 2 + 1));
    hex::AppendOctet(smscPart, scaType);
    smscPart += semi;
  }

  if (da.size() < 2) throw CodecError("Error: Invalid length Destination Address");
  const std::size_t daDigits = DigitCount(da);
  if (daDigits > kMaxAddressDigits) {
    throw CodecError("Error: Destination Address longer than 20 digits");
  }
  const std::string daSemi = NumberToSemiOctets(da);
  if (!ValidTypeOfAddress(daType)) {
    throw CodecError("Error: Invalid Type of Destination Address");
  }

  // The data must hold what dataLen announces; nothing past it is ever read.
  if (dataLen < 0) throw CodecError("Error: Invalid user data length");
  const std::size_t available = hexData ? data.size() / 2 : data.size();
  if (static_cast<std::size_t>(dataLen) > available) {
    throw CodecError("Error: User data shorter than its given length");
  }

  const bool sevenBitDcs = (dcs & 0x0E) == 0;
  // Hex data is copied as octets, so its TP-UDL counts octets; under a 7-bit DCS the receiver
  // would read that count as septets.
  if (hexData && sevenBitDcs) {
    throw CodecError("Error: Hex user data needs an 8-bit or UCS2 Data Coding Scheme");
  }
  const bool sevenBit = sevenBitDcs;
  const int h = static_cast<int>(udh.size() / 2);
  const bool hasUdh = !udh.empty();

  // 7-bit text is counted in septets: an extension character takes two.
  const std::string_view text = sevenBit ? data.substr(0, static_cast<std::size_t>(dataLen)) : "";
  const std::size_t septets = GsmSeptetCount(text);

  bool concatenated;
  if (sevenBit) {
    concatenated =
        static_cast<std::size_t>(hasUdh ? HeaderSeptets(h + 1) : 0) + septets > kMaxSeptets;
  } else {
    concatenated = (hasUdh ? h + 1 : 0) + dataLen > kMaxOctets;
  }

  int partSize = dataLen;
  int parts = 1;
  std::vector<std::size_t> sevenBitParts;  // characters per part of concatenated 7-bit text
  if (concatenated) {
    const int headerOctets = h + 1 + kConcatElementOctets;
    partSize = sevenBit ? kMaxSeptets - HeaderSeptets(headerOctets) : kMaxOctets - headerOctets;
    if (partSize <= 0) {
      throw CodecError("Error: User data header too long, no room for user data");
    }
    if (sevenBit) {
      sevenBitParts = GsmPartLengths(text, static_cast<std::size_t>(partSize));
      if (sevenBitParts.empty()) {
        throw CodecError("Error: User data header too long, no room for user data");
      }
    }
    const std::size_t planned = sevenBit
                                    ? sevenBitParts.size()
                                    : static_cast<std::size_t>((dataLen + partSize - 1) / partSize);
    if (planned > static_cast<std::size_t>(kMaxParts))
      throw CodecError("Error: Message too long, more than 255 parts");
    parts = static_cast<int>(planned);
  }

  // Every call reads the reference, so every call waits out minute 00, a single SMS too.
  const int reference = ReferenceNumber();

  // The user data header as written: UDHL, the caller's elements, then the concatenation element.
  const int udhOctets =
      hasUdh || concatenated ? h + 1 + (concatenated ? kConcatElementOctets : 0) : 0;
  const std::uint8_t pduFirstOctet =
      firstOctet | ((concatenated || udhInData) ? std::uint8_t{0x40} : std::uint8_t{0});

  std::string prefix;  // everything ahead of TP-UDL, the same in every part
  prefix += smscPart;
  hex::AppendOctet(prefix, pduFirstOctet);
  prefix += "00";  // TP-MR: the modem assigns the message reference
  hex::AppendOctet(prefix, static_cast<unsigned>(daDigits));
  hex::AppendOctet(prefix, daType);
  prefix += daSemi;
  prefix += "00";  // TP-PID
  hex::AppendOctet(prefix, dcs);
  if (firstOctet & 0x10) hex::AppendOctet(prefix, vp);  // relative format: one octet

  PduList list;
  list.reserve(static_cast<std::size_t>(parts));
  std::array<char, kMaxSeptets> staging{};
  int offset = 0;
  for (int s = 1; s <= parts; ++s) {
    int n = (s == parts) ? dataLen - offset : partSize;
    if (!sevenBitParts.empty())
      n = static_cast<int>(sevenBitParts[static_cast<std::size_t>(s - 1)]);

    std::string userData;
    int udl;
    if (hexData) {
      userData.assign(
          data.substr(static_cast<std::size_t>(offset) * 2, static_cast<std::size_t>(n) * 2));
      udl = n + udhOctets;
    } else if (sevenBit && udhOctets > 0) {
      // The text starts at the septet boundary behind the header: fill bits cover the rest of
      // the header's last septet (TS 23.040 9.2.3.24).
      const int headerSeptets = HeaderSeptets(udhOctets);
      const std::string partSeptets =
          TextToSeptets(data.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
      userData = PackSeptets(partSeptets, headerSeptets * 7 - udhOctets * 8);
      udl = headerSeptets + static_cast<int>(partSeptets.size());
    } else {
      staging.fill(0);
      data.copy(staging.data(), static_cast<std::size_t>(n), static_cast<std::size_t>(offset));
      userData = UserDataToHex(std::string_view(staging.data(), staging.size()), n, dcs);
      udl = sevenBit ? static_cast<int>(septets) : n + udhOctets;
    }
    offset += n;

    std::string pdu = prefix;
    hex::AppendOctet(pdu, static_cast<unsigned>(udl));
    if (udhOctets > 0) {
      hex::AppendOctet(pdu, static_cast<unsigned>(udhOctets - 1));
      pdu += udh;
      if (concatenated) {
        pdu += "0003";
        hex::AppendOctet(pdu, static_cast<unsigned>(reference));
        hex::AppendOctet(pdu, static_cast<unsigned>(parts));
        hex::AppendOctet(pdu, static_cast<unsigned>(s));
      }
    }
    pdu += userData;
    const int tpduLength = static_cast<int>((pdu.size() - smscPart.size()) / 2);
    list.push_back({std::move(pdu), tpduLength});
  }
  return list;
}

}  // namespace telmira
