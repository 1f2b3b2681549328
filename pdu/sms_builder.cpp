// SMS-DELIVER and SMS-STATUS-REPORT builders.
#include "pdu/sms_builder.h"

#include <cstdint>

#include "pdu/gsm_alphabet.h"
#include "pdu/hex_text.h"
#include "text/charset.h"
#include "text/unicode.h"

namespace telmira {

namespace {

constexpr std::size_t kSeptetsSingle = 160;
constexpr std::size_t kSeptetsPerPart8 = 153;   // 6 header octets take 7 septets
constexpr std::size_t kSeptetsPerPart16 = 152;  // 7 header octets take 8 septets
constexpr std::size_t kUnitsSingle = 70;
constexpr std::size_t kUnitsPerPart8 = 67;
constexpr std::size_t kUnitsPerPart16 = 66;

bool ValidNumber(const std::string& number) {
  if (number.empty()) return false;
  for (std::size_t i = 0; i < number.size(); ++i) {
    const char c = number[i];
    if (!(c >= '0' && c <= '9') && !(c == '+' && i == 0)) return false;
  }
  return number != "+";
}

bool ValidStamp(const std::string& hex) {
  if (hex.size() != 14) return false;
  for (char c : hex) {
    if (hex::UpperDigit(c) < 0) return false;
  }
  return true;
}

// Semi-octets, low digit first, an F filler for an odd count.
std::string SwappedDigits(const std::string& digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(i + 1 < digits.size() ? digits[i + 1] : 'F');
    out.push_back(digits[i]);
  }
  return out;
}

// TP-OA / TP-RA: length in digits, type, semi-octets.
std::string Address(const std::string& number) {
  const bool international = number[0] == '+';
  const std::string digits = international ? number.substr(1) : number;
  return hex::Octet(static_cast<unsigned>(digits.size())) + (international ? "91" : "81") +
         SwappedDigits(digits);
}

// The SMSC part of PDU mode: length in octets (type included), type, semi-octets.
std::string Smsc(const std::string& number) {
  if (number.empty()) return "00";
  const bool international = number[0] == '+';
  const std::string digits = international ? number.substr(1) : number;
  return hex::Octet(static_cast<unsigned>(1 + (digits.size() + 1) / 2)) +
         (international ? "91" : "81") + SwappedDigits(digits);
}

std::string HexOf(std::string_view octets) {
  std::string out;
  for (char c : octets) hex::AppendOctet(out, static_cast<unsigned char>(c));
  return out;
}

// Septet values packed behind `header` octets, the first septet at the next septet boundary.
std::string PackSeptets(const std::string& header, const std::string& septets) {
  const std::size_t skip = (header.size() * 8 + 6) / 7;
  const std::size_t total = skip + septets.size();
  std::string octets((total * 7 + 7) / 8, '\0');
  for (std::size_t i = 0; i < septets.size(); ++i) {
    const std::size_t bit = 7 * (skip + i);
    const unsigned value = static_cast<unsigned char>(septets[i]) & 0x7F;
    octets[bit / 8] = static_cast<char>(static_cast<unsigned char>(octets[bit / 8]) |
                                        ((value << (bit % 8)) & 0xFF));
    if (bit % 8 > 1) {
      octets[bit / 8 + 1] = static_cast<char>(static_cast<unsigned char>(octets[bit / 8 + 1]) |
                                              (value >> (8 - bit % 8)));
    }
  }
  for (std::size_t i = 0; i < header.size(); ++i) octets[i] = header[i];
  return octets;
}

std::string ConcatenationHeader(int reference, bool wide, std::size_t total, std::size_t part) {
  std::string h;
  if (wide) {
    h = {'\x06', '\x08', '\x04', static_cast<char>((reference >> 8) & 0xFF),
         static_cast<char>(reference & 0xFF)};
  } else {
    h = {'\x05', '\x00', '\x03', static_cast<char>(reference & 0xFF)};
  }
  h.push_back(static_cast<char>(total));
  h.push_back(static_cast<char>(part));
  return h;
}

// The septets of a UTF-8 text when the GSM alphabet holds every character, else nothing.
bool GsmSeptetsOf(const std::string& utf8, std::string& cp1251, std::string& septets) {
  cp1251 = Utf8ToCp1251(utf8);
  if (Cp1251ToUtf8(cp1251) != utf8) return false;
  for (char c : cp1251) {
    if (!AppendGsmSeptets(septets, c)) return false;
  }
  return GsmSeptetsToUtf8(septets) == utf8;
}

}  // namespace

std::string SmsTimestampHex(int year, int month, int day, int hour, int minute, int second,
                            int zoneQuarters) {
  const int fields[6] = {year % 100, month % 100,  day % 100,
                         hour % 100, minute % 100, second % 100};
  std::string out;
  const auto swapped = [&out](int value) {
    out.push_back(static_cast<char>('0' + value % 10));
    out.push_back(static_cast<char>('0' + value / 10 % 10));
  };
  for (int f : fields) swapped(f < 0 ? -f : f);
  const int quarters = (zoneQuarters < 0 ? -zoneQuarters : zoneQuarters) % 80;
  // The zone: units in the high nibble, tens in bits 0..2, the sign in bit 3.
  out.push_back(static_cast<char>('0' + quarters % 10));
  out.push_back(hex::kDigits[(quarters / 10) | (zoneQuarters < 0 ? 0x08 : 0)]);
  return out;
}

std::vector<std::string> BuildDeliver(const DeliverRequest& r) {
  if (!ValidNumber(r.sender) || (!r.smsc.empty() && !ValidNumber(r.smsc)) ||
      !ValidStamp(r.timestampHex)) {
    return {};
  }
  std::string cp1251, septets;
  const bool gsm = !r.ucs2 && GsmSeptetsOf(r.text, cp1251, septets);
  // Each part as (header octets, coded user data, TP-UDL).
  struct Part {
    std::string data;
    std::size_t udl;
  };
  std::vector<Part> parts;
  if (gsm) {
    if (septets.size() <= kSeptetsSingle) {
      parts.push_back({PackSeptets("", septets), septets.size()});
    } else {
      const std::vector<std::size_t> lengths =
          GsmPartLengths(cp1251, r.sixteenBitReference ? kSeptetsPerPart16 : kSeptetsPerPart8);
      std::size_t at = 0;
      for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::string partSeptets;
        for (std::size_t k = at; k < at + lengths[i]; ++k) AppendGsmSeptets(partSeptets, cp1251[k]);
        at += lengths[i];
        const std::string header =
            ConcatenationHeader(r.reference, r.sixteenBitReference, lengths.size(), i + 1);
        parts.push_back(
            {PackSeptets(header, partSeptets), (header.size() * 8 + 6) / 7 + partSeptets.size()});
      }
    }
  } else {
    const std::u16string units = Utf8ToUtf16(r.text);
    const auto octetsOf = [](std::u16string_view u) {
      std::string out;
      for (char16_t c : u) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
      }
      return out;
    };
    if (units.size() <= kUnitsSingle) {
      const std::string data = octetsOf(units);
      parts.push_back({data, data.size()});
    } else {
      const std::size_t per = r.sixteenBitReference ? kUnitsPerPart16 : kUnitsPerPart8;
      std::vector<std::u16string_view> pieces;
      std::size_t at = 0;
      while (at < units.size()) {
        std::size_t n = units.size() - at < per ? units.size() - at : per;
        // A high surrogate at the end of a part goes with its low half into the next.
        if (at + n < units.size() && units[at + n - 1] >= 0xD800 && units[at + n - 1] < 0xDC00) {
          --n;
        }
        pieces.push_back(std::u16string_view(units).substr(at, n));
        at += n;
      }
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string data =
            ConcatenationHeader(r.reference, r.sixteenBitReference, pieces.size(), i + 1) +
            octetsOf(pieces[i]);
        parts.push_back({data, data.size()});
      }
    }
  }
  if (parts.size() > 255) return {};
  const bool concatenated = parts.size() > 1;
  std::vector<std::string> out;
  for (const Part& p : parts) {
    // TP-MTI 00, TP-MMS set (no more messages), TP-SRI, TP-UDHI.
    unsigned first = 0x04;
    if (r.statusReportIndication) first |= 0x20;
    if (concatenated) first |= 0x40;
    out.push_back(Smsc(r.smsc) + hex::Octet(first) + Address(r.sender) + "00" +
                  (gsm ? "00" : "08") + r.timestampHex + hex::Octet(static_cast<unsigned>(p.udl)) +
                  HexOf(p.data));
  }
  return out;
}

std::string BuildStatusReport(const StatusReportRequest& r) {
  if (!ValidNumber(r.recipient) || (!r.smsc.empty() && !ValidNumber(r.smsc)) ||
      !ValidStamp(r.timestampHex) || !ValidStamp(r.dischargeTimeHex)) {
    return {};
  }
  // TP-MTI 10; TP-MMS set unless more messages are waiting.
  const unsigned first = 0x02 | (r.moreMessages ? 0 : 0x04);
  return Smsc(r.smsc) + hex::Octet(first) +
         hex::Octet(static_cast<unsigned>(r.messageReference) & 0xFF) + Address(r.recipient) +
         r.timestampHex + r.dischargeTimeHex + hex::Octet(static_cast<unsigned>(r.status) & 0xFF);
}

}  // namespace telmira
