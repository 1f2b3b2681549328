// The general SMS-SUBMIT / SMS-DELIVER decoder (TS 23.040 9.2.2.1 and 9.2.2.2).
#include "pdu/sms_decoder.h"

#include <cstddef>
#include <stdexcept>

#include "pdu/gsm_alphabet.h"
#include "pdu/hex_text.h"

namespace telmira {

namespace {

// Raised inside the decoder only; DecodePdu turns it into PduDecodeResult::error.
class Malformed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kMaxSeptets = 160;
constexpr int kMaxOctets = 140;
constexpr int kMaxAddressSemiOctets = 20;  // TS 23.040 9.1.2.5: at most 10 octets of digits

std::string HexOf(std::string_view octets) {
  std::string out;
  out.reserve(octets.size() * 2);
  for (char c : octets) hex::AppendOctet(out, static_cast<unsigned char>(c));
  return out;
}

class OctetReader {
 public:
  explicit OctetReader(std::string_view octets) : octets_(octets) {}

  std::uint8_t Take(const char* field) {
    if (pos_ >= octets_.size()) Short(field);
    return static_cast<std::uint8_t>(octets_[pos_++]);
  }

  std::string_view Take(std::size_t count, const char* field) {
    if (octets_.size() - pos_ < count) Short(field);
    std::string_view out = octets_.substr(pos_, count);
    pos_ += count;
    return out;
  }

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return octets_.size() - pos_; }

 private:
  [[noreturn]] void Short(const char* field) const {
    throw Malformed("the PDU ends at octet " + std::to_string(octets_.size()) + " inside " + field);
  }

  std::string_view octets_;
  std::size_t pos_ = 0;
};

// Septets `first` .. `first + count - 1` of a packed 7-bit stream (TS 23.038 6.1.2.1); the caller
// has checked that the octets hold them.
std::string SeptetsAt(std::string_view octets, std::size_t first, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = first; i < first + count; ++i) {
    const std::size_t bit = 7 * i;
    const std::size_t at = bit / 8;
    const unsigned shift = bit % 8;
    unsigned value = static_cast<unsigned char>(octets[at]) >> shift;
    if (shift > 1 && at + 1 < octets.size()) {
      value |= static_cast<unsigned>(static_cast<unsigned char>(octets[at + 1])) << (8 - shift);
    }
    out.push_back(static_cast<char>(value & 0x7F));
  }
  return out;
}

char SemiOctetChar(unsigned nibble) {
  static constexpr char kChars[] = "0123456789*#abcF";
  return kChars[nibble & 0x0F];
}

void SetType(SmsAddress& address, std::uint8_t type) {
  address.type = type;
  address.typeOfNumber = (type >> 4) & 0x07;
  address.numberingPlan = type & 0x0F;
}

std::string Digits(std::string_view octets, std::size_t semiOctets) {
  std::string out;
  for (std::size_t i = 0; i < semiOctets; ++i) {
    const unsigned octet = static_cast<unsigned char>(octets[i / 2]);
    out.push_back(SemiOctetChar(i % 2 == 0 ? octet : octet >> 4));
  }
  return out;
}

void SetNumber(SmsAddress& address) {
  address.number =
      (address.typeOfNumber == 1 && !address.digits.empty() ? "+" : "") + address.digits;
}

// TS 24.011 8.2.5.1 via TS 27.005: length in octets (type included), semi-octets, an "F" filler.
std::optional<SmsAddress> ReadSmsc(OctetReader& in) {
  const std::uint8_t length = in.Take("the SMSC length");
  if (length == 0) return std::nullopt;
  SmsAddress address;
  address.length = length;
  SetType(address, in.Take("the SMSC type of address"));
  const std::string_view octets = in.Take(length - 1u, "the SMSC number");
  address.digits = Digits(octets, octets.size() * 2);
  if (!address.digits.empty() && address.digits.back() == 'F') address.digits.pop_back();
  SetNumber(address);
  return address;
}

// TS 23.040 9.1.2.5: length in useful semi-octets; an alphanumeric address (type of number 5)
// holds GSM 7-bit packed characters.
SmsAddress ReadAddress(OctetReader& in, const char* lengthField, const char* typeField,
                       const char* numberField) {
  SmsAddress address;
  address.length = in.Take(lengthField);
  if (address.length > kMaxAddressSemiOctets) {
    throw Malformed(std::string(lengthField) + " " + std::to_string(address.length) +
                    " exceeds 20 semi-octets");
  }
  SetType(address, in.Take(typeField));
  const std::string_view octets =
      in.Take(static_cast<std::size_t>(address.length + 1) / 2, numberField);
  if (address.typeOfNumber == 5) {
    // The length counts the semi-octets the septets fill: 7 characters take 13.
    address.digits =
        GsmSeptetsToUtf8(SeptetsAt(octets, 0, static_cast<std::size_t>(address.length) * 4 / 7));
  } else {
    address.digits = Digits(octets, static_cast<std::size_t>(address.length));
  }
  SetNumber(address);
  return address;
}

SmsDataCoding ReadDataCoding(std::uint8_t v) {
  SmsDataCoding dcs;
  dcs.value = v;
  const unsigned group = v >> 4;
  static constexpr const char* kWaitingKinds[] = {"voicemail", "fax", "electronic mail", "other"};
  if (group <= 0x7) {
    // 00xx and 01xx: general data coding, 01xx marked for automatic deletion.
    dcs.autoDelete = (v & 0x40) != 0;
    dcs.group = dcs.autoDelete ? "general data coding, automatic deletion" : "general data coding";
    dcs.compressed = (v & 0x20) != 0;
    if (v & 0x10) dcs.messageClass = v & 0x03;
    switch ((v >> 2) & 0x03) {
      case 0:
        dcs.alphabet = SmsAlphabet::Gsm7;
        break;
      case 1:
        dcs.alphabet = SmsAlphabet::EightBit;
        break;
      case 2:
        dcs.alphabet = SmsAlphabet::Ucs2;
        break;
      default:
        dcs.alphabet = SmsAlphabet::Gsm7;
        dcs.reservedAlphabet = true;
        break;
    }
  } else if (group <= 0xB) {
    // Reserved coding groups are read as the GSM 7-bit default alphabet (TS 23.038 4).
    dcs.group = "reserved coding group";
    dcs.reservedAlphabet = true;
  } else if (group <= 0xE) {
    dcs.group = group == 0xC ? "message waiting indication, discard message"
                             : "message waiting indication, store message";
    dcs.alphabet = group == 0xE ? SmsAlphabet::Ucs2 : SmsAlphabet::Gsm7;
    dcs.waitingActive = (v & 0x08) != 0;
    dcs.waitingKind = kWaitingKinds[v & 0x03];
  } else {
    dcs.group = "data coding / message class";
    dcs.alphabet = (v & 0x04) ? SmsAlphabet::EightBit : SmsAlphabet::Gsm7;
    dcs.messageClass = v & 0x03;
  }
  return dcs;
}

// Two semi-octets of a time-stamp field as written, units digit in the high nibble.
void AppendSwapped(std::string& out, unsigned octet) {
  out.push_back(hex::kDigits[octet & 0x0F]);
  out.push_back(hex::kDigits[(octet >> 4) & 0x0F]);
}

// TS 23.040 9.2.3.11: YY MM DD hh mm ss and the time zone in quarter hours, bit 3 its sign.
std::string TimestampText(std::string_view octets) {
  std::string out;
  static constexpr char kSeparators[] = "// ::";
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) out.push_back(kSeparators[i - 1]);
    AppendSwapped(out, static_cast<unsigned char>(octets[i]));
  }
  const unsigned zone = static_cast<unsigned char>(octets[6]);
  const unsigned quarters = (zone & 0x07) * 10 + (zone >> 4);
  const unsigned minutes = quarters * 15;
  out += (zone & 0x08) ? " -" : " +";
  out.push_back(static_cast<char>('0' + minutes / 60 / 10 % 10));
  out.push_back(static_cast<char>('0' + minutes / 60 % 10));
  out.push_back(':');
  out.push_back(static_cast<char>('0' + minutes % 60 / 10));
  out.push_back(static_cast<char>('0' + minutes % 10));
  return out;
}

std::string HoursMinutes(unsigned minutes) {
  std::string out;
  if (minutes >= 60) out = std::to_string(minutes / 60) + (minutes >= 120 ? " hours" : " hour");
  if (minutes % 60 != 0) {
    if (!out.empty()) out += " ";
    out += std::to_string(minutes % 60) + " minutes";
  }
  return out;
}

// TS 23.040 9.2.3.12.1.
std::string RelativeValidityText(unsigned v) {
  if (v <= 143) return HoursMinutes((v + 1) * 5);
  if (v <= 167) return HoursMinutes(12 * 60 + (v - 143) * 30);
  if (v <= 196) return std::to_string(v - 166) + " days";
  return std::to_string(v - 192) + " weeks";
}

// TS 23.040 9.2.3.12.3: the functionality indicator, then the period in the format it names.
std::string EnhancedValidityText(std::string_view o) {
  const unsigned indicator = static_cast<unsigned char>(o[0]);
  std::string out;
  if (indicator & 0x80) out += "extended indicator, ";
  if (indicator & 0x40) out += "single shot, ";
  const auto at = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(o[i]));
  };
  switch (indicator & 0x07) {
    case 0:
      out += "no validity period";
      break;
    case 1:
      out += RelativeValidityText(at(1));
      break;
    case 2:
      out += std::to_string(at(1)) + " seconds";
      break;
    case 3: {
      std::string hms;
      for (std::size_t i = 1; i <= 3; ++i) {
        if (i > 1) hms.push_back(':');
        AppendSwapped(hms, at(i));
      }
      out += hms + " (hh:mm:ss)";
      break;
    }
    default:
      out += "reserved format " + std::to_string(indicator & 0x07);
      break;
  }
  return out;
}

std::optional<SmsValidityPeriod> ReadValidity(OctetReader& in, std::uint8_t firstOctet) {
  SmsValidityPeriod vp;
  switch ((firstOctet >> 3) & 0x03) {
    case 0:
      return std::nullopt;
    case 2: {
      const std::uint8_t v = in.Take("TP-VP");
      vp.format = "relative";
      vp.raw = hex::Octet(v);
      vp.text = RelativeValidityText(v);
      return vp;
    }
    case 3: {
      const std::string_view o = in.Take(7, "TP-VP (absolute)");
      vp.format = "absolute";
      vp.raw = HexOf(o);
      vp.text = TimestampText(o);
      return vp;
    }
    default: {
      const std::string_view o = in.Take(7, "TP-VP (enhanced)");
      vp.format = "enhanced";
      vp.raw = HexOf(o);
      vp.text = EnhancedValidityText(o);
      return vp;
    }
  }
}

std::string UdhDetail(UdhElement& e, std::string_view data, SmsPdu& pdu) {
  const auto at = [&](std::size_t i) {
    return static_cast<int>(static_cast<unsigned char>(data[i]));
  };
  const auto expect = [&](std::size_t length) -> bool { return data.size() == length; };
  const auto wrongLength = [&](std::size_t length) {
    return "malformed: length " + std::to_string(data.size()) + ", " + std::to_string(length) +
           " expected";
  };
  switch (e.id) {
    case 0x00:
    case 0x08: {
      const bool wide = e.id == 0x08;
      if (!expect(wide ? 4 : 3)) return wrongLength(wide ? 4 : 3);
      SmsConcatenation c;
      c.referenceBits = wide ? 16 : 8;
      c.reference = wide ? (at(0) << 8 | at(1)) : at(0);
      c.total = at(wide ? 2 : 1);
      c.sequence = at(wide ? 3 : 2);
      if (!pdu.concatenation) pdu.concatenation = c;
      return "reference " + std::to_string(c.reference) + ", part " + std::to_string(c.sequence) +
             " of " + std::to_string(c.total);
    }
    case 0x01: {
      if (!expect(2)) return wrongLength(2);
      static constexpr const char* kKinds[] = {"voice", "fax", "electronic mail", "other"};
      return std::string(kKinds[at(0) & 0x03]) + " messages waiting: " + std::to_string(at(1)) +
             ((at(0) & 0x80) ? ", store" : ", discard");
    }
    case 0x04:
      if (!expect(2)) return wrongLength(2);
      return "destination port " + std::to_string(at(0)) + ", originator port " +
             std::to_string(at(1));
    case 0x05:
      if (!expect(4)) return wrongLength(4);
      return "destination port " + std::to_string(at(0) << 8 | at(1)) + ", originator port " +
             std::to_string(at(2) << 8 | at(3));
    case 0x07:
      if (!expect(1)) return wrongLength(1);
      switch (at(0)) {
        case 1:
          return "following part created by the original sender";
        case 2:
          return "following part created by the original receiver";
        case 3:
          return "following part created by the SMSC";
        default:
          return "reserved source " + std::to_string(at(0));
      }
    case 0x24:
    case 0x25:
      if (!expect(1)) return wrongLength(1);
      return "language " + std::to_string(at(0)) + " (text shown with the default alphabet)";
    default:
      return {};
  }
}

void ReadHeader(std::string_view header, std::size_t offset, SmsPdu& pdu) {
  std::size_t i = 0;
  while (i < header.size()) {
    if (header.size() - i < 2) {
      throw Malformed("the user data header element at octet " + std::to_string(offset + i) +
                      " has no length octet");
    }
    UdhElement e;
    e.id = static_cast<std::uint8_t>(header[i]);
    const std::size_t length = static_cast<unsigned char>(header[i + 1]);
    if (header.size() - i - 2 < length) {
      throw Malformed("the user data header element " + hex::Octet(e.id) + " at octet " +
                      std::to_string(offset + i) + " has length " + std::to_string(length) +
                      " but the header has " + std::to_string(header.size() - i - 2) +
                      " octets left");
    }
    const std::string_view data = header.substr(i + 2, length);
    e.name = UdhElementName(e.id);
    e.dataHex = HexOf(data);
    e.detail = UdhDetail(e, data, pdu);
    pdu.udh.push_back(std::move(e));
    i += 2 + length;
  }
}

void ReadUserData(OctetReader& in, SmsPdu& pdu) {
  pdu.userDataLength = in.Take("TP-UDL");
  const std::size_t udl = static_cast<std::size_t>(pdu.userDataLength);
  // Compressed user data is counted in octets whatever the alphabet (TS 23.040 9.2.3.16).
  const bool septets = pdu.dcs.alphabet == SmsAlphabet::Gsm7 && !pdu.dcs.compressed;
  if (septets && udl > kMaxSeptets) {
    throw Malformed("TP-UDL " + std::to_string(udl) + " exceeds 160 septets");
  }
  if (!septets && udl > kMaxOctets) {
    throw Malformed("TP-UDL " + std::to_string(udl) + " exceeds 140 octets");
  }
  const std::size_t octetCount = septets ? (udl * 7 + 7) / 8 : udl;
  const std::size_t start = in.position();
  if (in.remaining() < octetCount) {
    throw Malformed("TP-UDL " + std::to_string(udl) + " needs " + std::to_string(octetCount) +
                    " octets of user data but the PDU holds " + std::to_string(in.remaining()));
  }
  const std::string_view ud = in.Take(octetCount, "TP-UD");
  if (in.remaining() != 0) {
    throw Malformed(std::to_string(in.remaining()) +
                    (in.remaining() == 1 ? " octet follows" : " octets follow") +
                    " the user data at octet " + std::to_string(in.position()));
  }

  std::size_t headerOctets = 0;
  if (pdu.udhi) {
    if (ud.empty()) throw Malformed("TP-UDHI is set but the user data is empty");
    headerOctets = static_cast<unsigned char>(ud[0]) + 1u;
    if (headerOctets > ud.size()) {
      throw Malformed("the user data header length " + std::to_string(headerOctets - 1) +
                      " exceeds the user data");
    }
    ReadHeader(ud.substr(1, headerOctets - 1), start + 1, pdu);
  }
  const std::string_view body = ud.substr(headerOctets);
  pdu.userDataHex = HexOf(body);

  if (septets) {
    // The text starts at the first septet boundary behind the header (TS 23.040 9.2.3.24).
    const std::size_t skip = (headerOctets * 8 + 6) / 7;
    if (skip > udl) {
      throw Malformed("the user data header takes " + std::to_string(skip) +
                      " septets but TP-UDL is " + std::to_string(udl));
    }
    pdu.text = GsmSeptetsToUtf8(SeptetsAt(ud, skip, udl - skip));
  } else if (pdu.dcs.alphabet == SmsAlphabet::Ucs2 && !pdu.dcs.compressed) {
    pdu.text = Utf16BeToUtf8(body);
  } else {
    pdu.textIsHex = true;
  }
}

// TS 23.040 9.2.2.3: MR, RA, SCTS, DT, ST, then TP-PI and the optional fields it announces.
void DecodeStatusReport(OctetReader& in, SmsPdu& pdu) {
  pdu.moreMessages = (pdu.firstOctet & 0x04) == 0;
  pdu.loopPrevention = (pdu.firstOctet & 0x08) != 0;
  pdu.messageReference = in.Take("TP-MR");
  pdu.address = ReadAddress(in, "TP-RA length", "TP-RA type of address", "TP-RA number");
  const std::string_view stamp = in.Take(7, "TP-SCTS");
  pdu.timestampRaw = HexOf(stamp);
  pdu.timestamp = TimestampText(stamp);
  const std::string_view discharge = in.Take(7, "TP-DT");
  pdu.dischargeTimeRaw = HexOf(discharge);
  pdu.dischargeTime = TimestampText(discharge);
  pdu.status = DescribeStatus(in.Take("TP-ST"));
  pdu.dcs = ReadDataCoding(0);
  pdu.hasUserData = false;
  if (in.remaining() == 0) return;
  const std::uint8_t pi = in.Take("TP-PI");
  pdu.parameterIndicator = pi;
  // Bit 7 announces one more TP-PI octet; the bits of those are all reserved, so they are read
  // past. Reserved bits 3..6 are ignored as a receiver must.
  for (std::uint8_t more = pi; (more & 0x80) != 0;) more = in.Take("a TP-PI extension octet");
  if (pi & 0x01) pdu.pid = in.Take("TP-PID");
  if (pi & 0x02) pdu.dcs = ReadDataCoding(in.Take("TP-DCS"));
  if (pi & 0x04) {
    pdu.hasUserData = true;
    ReadUserData(in, pdu);
  } else if (in.remaining() != 0) {
    throw Malformed(std::to_string(in.remaining()) +
                    (in.remaining() == 1 ? " octet follows" : " octets follow") +
                    " the status report's last field at octet " + std::to_string(in.position()));
  }
}

SmsPdu Decode(std::string_view octets, bool hasSmsc) {
  OctetReader in(octets);
  SmsPdu pdu;
  if (hasSmsc) pdu.smsc = ReadSmsc(in);
  pdu.firstOctet = in.Take("the first octet");
  const unsigned mti = pdu.firstOctet & 0x03;
  if (mti == 3) throw Malformed("message type 3 is reserved");
  pdu.udhi = (pdu.firstOctet & 0x40) != 0;
  pdu.statusReport = (pdu.firstOctet & 0x20) != 0;
  if (mti == 2) {
    pdu.type = SmsMessageType::StatusReport;
    DecodeStatusReport(in, pdu);
    return pdu;
  }
  pdu.type = mti == 0 ? SmsMessageType::Deliver : SmsMessageType::Submit;
  pdu.replyPath = (pdu.firstOctet & 0x80) != 0;
  if (pdu.type == SmsMessageType::Deliver) {
    pdu.moreMessages = (pdu.firstOctet & 0x04) == 0;  // TP-MMS 0: more messages are waiting
    pdu.loopPrevention = (pdu.firstOctet & 0x08) != 0;
    pdu.address = ReadAddress(in, "TP-OA length", "TP-OA type of address", "TP-OA number");
  } else {
    pdu.rejectDuplicates = (pdu.firstOctet & 0x04) != 0;
    pdu.messageReference = in.Take("TP-MR");
    pdu.address = ReadAddress(in, "TP-DA length", "TP-DA type of address", "TP-DA number");
  }
  pdu.pid = in.Take("TP-PID");
  pdu.dcs = ReadDataCoding(in.Take("TP-DCS"));
  if (pdu.type == SmsMessageType::Deliver) {
    const std::string_view stamp = in.Take(7, "TP-SCTS");
    pdu.timestampRaw = HexOf(stamp);
    pdu.timestamp = TimestampText(stamp);
  } else {
    pdu.validity = ReadValidity(in, pdu.firstOctet);
  }
  ReadUserData(in, pdu);
  return pdu;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const char* OutcomeName(SmsDeliveryOutcome outcome) {
  switch (outcome) {
    case SmsDeliveryOutcome::Delivered:
      return "delivered";
    case SmsDeliveryOutcome::Pending:
      return "pending";
    case SmsDeliveryOutcome::Failed:
      return "failed";
  }
  return "";
}

SmsStatus DescribeStatus(int value) {
  SmsStatus s;
  s.value = value & 0xFF;
  const int v = s.value;
  // The errors named in the groups 0x20.., 0x40.. and 0x60.., by their low five bits.
  static constexpr const char* kTemporary[] = {"congestion",
                                               "SME busy",
                                               "no response from SME",
                                               "service rejected",
                                               "quality of service not available",
                                               "error in SME"};
  static constexpr const char* kPermanent[] = {"remote procedure error",
                                               "incompatible destination",
                                               "connection rejected by SME",
                                               "not obtainable",
                                               "quality of service not available",
                                               "no interworking available",
                                               "validity period expired",
                                               "deleted by the originating SME",
                                               "deleted by the service centre's administration",
                                               "the message does not exist"};
  const int low = v & 0x1F;
  const auto named = [&](const char* const* names, int count, int reservedFrom) -> std::string {
    if (low < count) return names[low];
    if (low < reservedFrom) return "reserved value";
    return "value specific to the service centre";
  };
  if (v >= 0x80) {
    s.outcome = SmsDeliveryOutcome::Failed;
    s.category = "reserved value";
    s.meaning = "reserved value, read as service rejected";
  } else if (v < 0x20) {
    s.outcome = SmsDeliveryOutcome::Delivered;
    s.category = "transaction completed";
    static constexpr const char* kDone[] = {
        "received by the SME", "forwarded to the SME, the service centre cannot confirm delivery",
        "replaced by the service centre"};
    s.meaning = named(kDone, 3, 0x10);
  } else if (v < 0x40) {
    s.outcome = SmsDeliveryOutcome::Pending;
    s.category = "temporary error, the service centre still trying";
    s.meaning = named(kTemporary, 6, 0x10);
  } else if (v < 0x60) {
    s.outcome = SmsDeliveryOutcome::Failed;
    s.category = "permanent error, the service centre not trying any more";
    s.meaning = named(kPermanent, 10, 0x10);
  } else {
    s.outcome = SmsDeliveryOutcome::Failed;
    s.category = "temporary error, the service centre not trying any more";
    s.meaning = named(kTemporary, 6, 0x10);
  }
  return s;
}

std::string UdhElementName(std::uint8_t id) {
  switch (id) {
    case 0x00:
      return "concatenated short message, 8-bit reference";
    case 0x01:
      return "special SMS message indication";
    case 0x03:
      return "value not used";
    case 0x04:
      return "application port addressing, 8-bit address";
    case 0x05:
      return "application port addressing, 16-bit address";
    case 0x06:
      return "SMSC control parameters";
    case 0x07:
      return "UDH source indicator";
    case 0x08:
      return "concatenated short message, 16-bit reference";
    case 0x09:
      return "wireless control message protocol";
    case 0x0A:
      return "text formatting";
    case 0x0B:
      return "predefined sound";
    case 0x0C:
      return "user defined sound";
    case 0x0D:
      return "predefined animation";
    case 0x0E:
      return "large animation";
    case 0x0F:
      return "small animation";
    case 0x10:
      return "large picture";
    case 0x11:
      return "small picture";
    case 0x12:
      return "variable picture";
    case 0x13:
      return "user prompt indicator";
    case 0x14:
      return "extended object";
    case 0x15:
      return "reused extended object";
    case 0x16:
      return "compression control";
    case 0x17:
      return "object distribution indicator";
    case 0x18:
      return "standard WVG object";
    case 0x19:
      return "character size WVG object";
    case 0x1A:
      return "extended object data request command";
    case 0x20:
      return "RFC 822 e-mail header";
    case 0x21:
      return "hyperlink format element";
    case 0x22:
      return "reply address element";
    case 0x23:
      return "enhanced voice mail information";
    case 0x24:
      return "national language single shift";
    case 0x25:
      return "national language locking shift";
    default:
      break;
  }
  if (id >= 0x70 && id <= 0x7F) return "(U)SIM toolkit security header";
  if (id >= 0x80 && id <= 0x9F) return "SME to SME specific use";
  if (id >= 0xC0 && id <= 0xDF) return "SC specific use";
  return "reserved";
}

PduDecodeResult DecodePdu(std::string_view hex, bool hasSmsc) {
  PduDecodeResult result;
  std::size_t begin = 0;
  std::size_t end = hex.size();
  while (begin < end && IsBlank(hex[begin])) ++begin;
  while (end > begin && IsBlank(hex[end - 1])) --end;
  if (begin == end) {
    result.error = "empty PDU";
    return result;
  }
  std::string octets;
  octets.reserve((end - begin) / 2);
  for (std::size_t i = begin; i < end; i += 2) {
    const int high = hex::AnyDigit(hex[i]);
    if (high < 0) {
      result.error = "character " + std::to_string(i + 1) + " of the PDU is not a hex digit";
      return result;
    }
    if (i + 1 == end) {
      result.error = "the PDU has an odd number of hex digits";
      return result;
    }
    const int low = hex::AnyDigit(hex[i + 1]);
    if (low < 0) {
      result.error = "character " + std::to_string(i + 2) + " of the PDU is not a hex digit";
      return result;
    }
    octets.push_back(static_cast<char>(high << 4 | low));
  }
  try {
    result.pdu = Decode(octets, hasSmsc);
  } catch (const Malformed& e) {
    result.pdu = SmsPdu{};
    result.error = e.what();
  }
  return result;
}

}  // namespace telmira
