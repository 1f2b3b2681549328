// texttosms with every argument taken from the fuzzer's bytes: it builds PDUs or refuses with a
// CodecError; nothing else may escape, and a built list is consistent. Every PDU of a request this
// system could send (digits for numbers, a well-formed header flagged by TP-UDHI, a relative or no
// validity period, a coding the decoder reads alike) is decoded again and must give back the
// numbers, the coding, the header elements, the concatenation and the text that were asked for.
// Then 7-bit text once more: the data, and the data mapped onto the characters the GSM alphabet
// carries, sent as plain 7-bit SMS and read back, must come back as written (in the alphabet's
// Unicode view) or be refused when the alphabet lacks a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdu/Text2pdu.h"
#include "pdu/gsm_alphabet.h"
#include "pdu/hex_text.h"
#include "pdu/sms_decoder.h"
#include "text/charset.h"

namespace {

class FuzzEnvironment final : public telmira::CodecEnvironment {
 public:
  explicit FuzzEnvironment(int minute, bool terminate) : minute_(minute), terminate_(terminate) {}
  int CurrentMinute() override { return minute_; }
  void ProcessMessages() override {}
  void Sleep(int) override { minute_ = 1; }
  bool Terminating() override { return terminate_; }

 private:
  int minute_;
  bool terminate_;
};

// Takes bytes from the front of the input; past its end every value is 0.
struct Input {
  std::string_view rest;
  std::uint8_t Byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  std::string_view Text(std::size_t length) {
    const std::string_view out = rest.substr(0, length);
    rest.remove_prefix(out.size());
    return out;
  }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Digits(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool UpperHex(std::string_view text) {
  for (char c : text) {
    if (telmira::hex::UpperDigit(c) < 0) return false;
  }
  return text.size() % 2 == 0;
}

std::string HexOf(std::string_view bytes) {
  std::string out;
  for (char c : bytes) telmira::hex::AppendOctet(out, static_cast<unsigned char>(c));
  return out;
}

// Whether TS 23.038 4 reads the DCS as GSM 7-bit, for the two coding groups this system sends
// from (general data coding without compression, and data coding/message class); none for others.
std::optional<bool> SeptetsByTheStandard(std::uint8_t dcs) {
  if ((dcs & 0xE0) == 0x00) return (dcs & 0x0C) == 0x00 || (dcs & 0x0C) == 0x0C;
  if ((dcs & 0xF0) == 0xF0) return (dcs & 0x04) == 0;
  return std::nullopt;
}

// The information elements of a header given as upper-case hex, or false when it is not a
// sequence of whole elements.
bool Elements(std::string_view udh, std::vector<std::pair<int, std::string>>& elements) {
  if (!UpperHex(udh)) return false;
  auto octet = [&udh](std::size_t i) {
    return telmira::hex::UpperDigit(udh[2 * i]) * 16 + telmira::hex::UpperDigit(udh[2 * i + 1]);
  };
  const std::size_t octets = udh.size() / 2;
  for (std::size_t i = 0; i < octets;) {
    if (i + 2 > octets) return false;
    const auto length = static_cast<std::size_t>(octet(i + 1));
    if (i + 2 + length > octets) return false;
    elements.emplace_back(octet(i), std::string(udh.substr(2 * (i + 2), 2 * length)));
    i += 2 + length;
  }
  return true;
}

// Decodes every part of a built list and compares it with the request.
void RoundTrip(const telmira::SubmitRequest& r, const telmira::PduList& list, int reference) {
  std::vector<std::pair<int, std::string>> given;
  if (r.udhInData || !Digits(r.sca) || !Digits(r.da) || !Elements(r.udh, given)) return;
  // SMS-SUBMIT with no or a relative validity period, TP-UDHI set exactly for a given header.
  if ((r.firstOctet & 0x03) != 0x01 || (r.firstOctet & 0x08) != 0) return;
  if (((r.firstOctet & telmira::kFirstOctetUdhi) != 0) != !r.udh.empty()) return;
  if (r.hexData && !UpperHex(r.data.substr(0, 2 * static_cast<std::size_t>(r.dataLen)))) return;
  const std::optional<bool> septets = SeptetsByTheStandard(r.dcs);
  if (!septets || *septets != ((r.dcs & telmira::kDcsCodingMask) == 0)) return;
  bool givenConcatenation = false;
  for (const auto& element : given)
    givenConcatenation |= element.first == 0x00 || element.first == 0x08;

  const bool concatenated = list.size() > 1;
  const auto withoutPlus = [](std::string_view n) {
    return std::string(!n.empty() && n.front() == '+' ? n.substr(1) : n);
  };
  std::string octetData;     // the octets of 8-bit, UCS2 and hex data, as hex
  std::string sevenBitText;  // the decoded 7-bit parts, joined
  for (std::size_t i = 0; i < list.size(); ++i) {
    const telmira::PduDecodeResult decoded = telmira::DecodePdu(list[i].pdu, true);
    Check(decoded.ok());
    const telmira::SmsPdu& pdu = decoded.pdu;
    Check(pdu.type == telmira::SmsMessageType::Submit);
    Check(r.sca.empty()
              ? !pdu.smsc
              : pdu.smsc && pdu.smsc->digits == withoutPlus(r.sca) && pdu.smsc->type == r.scaType);
    Check(pdu.address.digits == withoutPlus(r.da) && pdu.address.type == r.daType);
    Check(pdu.dcs.value == r.dcs && pdu.udhi == (!r.udh.empty() || concatenated));
    Check(pdu.validity.has_value() == ((r.firstOctet & telmira::kFirstOctetVpfRelative) != 0));

    std::vector<std::pair<int, std::string>> expected = given;
    if (concatenated) {
      std::string content;
      telmira::hex::AppendOctet(content, static_cast<unsigned>(reference));
      telmira::hex::AppendOctet(content, static_cast<unsigned>(list.size()));
      telmira::hex::AppendOctet(content, static_cast<unsigned>(i + 1));
      expected.emplace_back(0x00, content);
    }
    Check(pdu.udh.size() == expected.size());
    for (std::size_t e = 0; e < expected.size(); ++e) {
      Check(pdu.udh[e].id == expected[e].first && pdu.udh[e].dataHex == expected[e].second);
    }
    if (concatenated && !givenConcatenation) {
      Check(pdu.concatenation && pdu.concatenation->reference == reference &&
            pdu.concatenation->total == static_cast<int>(list.size()) &&
            pdu.concatenation->sequence == static_cast<int>(i + 1));
    }

    if (pdu.dcs.alphabet == telmira::SmsAlphabet::Gsm7 && !pdu.dcs.compressed) {
      // This part's septets: TP-UDL less the septets the header takes (TS 23.040 9.2.3.24).
      std::size_t headerOctets = 0;
      if (pdu.udhi) {
        headerOctets = 1;
        for (const telmira::UdhElement& e : pdu.udh) headerOctets += 2 + e.dataHex.size() / 2;
      }
      Check(static_cast<std::size_t>(pdu.userDataLength) >= (headerOctets * 8 + 6) / 7);
      sevenBitText += pdu.text;
    } else {
      octetData += pdu.userDataHex;
    }
  }
  const auto length = static_cast<std::size_t>(r.dataLen);
  if ((r.dcs & telmira::kDcsCodingMask) == 0) {
    // Windows-1251 characters through the GSM alphabet, so the decoder's Unicode text is the
    // data's (an escape pair split between parts would show as a no-break space and a letter).
    Check(sevenBitText == telmira::Cp1251ToUtf8(r.data.substr(0, length)));
  } else {
    Check(octetData ==
          (r.hexData ? r.data.substr(0, 2 * length) : HexOf(r.data.substr(0, length))));
  }
}

// Every Windows-1251 character the GSM alphabet carries, the extension characters included.
const std::string& CarriedCharacters() {
  static const std::string characters = [] {
    std::string out;
    for (int b = 0; b < 256; ++b) {
      if (telmira::GsmSeptetLength(static_cast<char>(b)) > 0) out.push_back(static_cast<char>(b));
    }
    return out;
  }();
  return characters;
}

// Sends `text` as plain 7-bit SMS and decodes every part: a text the alphabet carries comes back
// whole, in parts of at most 160 septets; any other is refused.
void SevenBitTextRoundTrip(const std::string& text) {
  if (text.empty()) return;
  telmira::SubmitRequest request;
  request.da = "+79261234567";
  request.daType = telmira::kTypeOfAddressInternational;
  request.firstOctet = telmira::kFirstOctetSubmit | telmira::kFirstOctetVpfRelative;
  request.data = text;
  request.dataLen = static_cast<int>(text.size());
  telmira::PduList list;
  try {
    list = telmira::BuildSubmitPdus(request, 7);
  } catch (const telmira::CodecError&) {
    Check(!telmira::GsmAlphabetHolds(text));
    return;
  }
  Check(telmira::GsmAlphabetHolds(text));
  std::string back;
  for (const telmira::PduEntry& entry : list) {
    const telmira::PduDecodeResult decoded = telmira::DecodePdu(entry.pdu, true);
    Check(decoded.ok() && !decoded.pdu.textIsHex);
    back += decoded.pdu.text;
  }
  Check(back == telmira::Cp1251ToUtf8(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{std::string_view(reinterpret_cast<const char*>(data), size)};
  const std::uint8_t flags = in.Byte();
  static constexpr std::uint8_t kTypes[] = {0x81, 0x91, 0x80, 0xA1};
  telmira::SubmitRequest request;
  request.scaType = kTypes[flags & 0x03];
  request.daType = kTypes[(flags >> 2) & 0x03];
  request.hexData = (flags & 0x10) != 0;
  request.udhInData = (flags & 0x20) != 0;
  request.firstOctet = in.Byte();
  request.dcs = in.Byte();
  request.vp = in.Byte();
  const int minute = in.Byte() % 60;
  request.sca = std::string(in.Text(in.Byte() % 24));
  request.da = std::string(in.Text(in.Byte() % 24));
  request.udh = std::string(in.Text(in.Byte()));
  // dataLen: mostly the data's own size, sometimes a little off to either side.
  const int skew = static_cast<int>(in.Byte() % 8) - 4;
  // The rest is the data, in a string of its own so that any read past it is seen by the address
  // sanitizer.
  request.data = std::string(in.rest);
  request.dataLen =
      static_cast<int>(request.hexData ? request.data.size() / 2 : request.data.size());
  if ((flags & 0xC0) == 0xC0) request.dataLen += skew;

  FuzzEnvironment environment(minute, (flags & 0xC0) == 0x40);
  telmira::TText2pdu codec(environment);
  try {
    const telmira::PduList list = codec.texttosms(request);
    Check(!list.empty() && list.size() <= 255);
    const std::size_t smscPart =
        request.sca.empty() ? 2 : 4 + telmira::NumberToSemiOctets(request.sca).size();
    for (const telmira::PduEntry& entry : list) {
      Check(entry.tpduLength > 0);
      // An odd-length udh text is copied as it is, so only with an even one must the sizes add up.
      Check(request.udh.size() % 2 != 0 ||
            entry.pdu.size() == smscPart + 2 * static_cast<std::size_t>(entry.tpduLength));
    }
    RoundTrip(request, list, minute == 0 ? 1 : minute);
  } catch (const telmira::CodecError&) {
    // Refused with its message: fine.
  }

  // At most 20 parts' worth, so that each input stays quick.
  const std::string text = request.data.substr(0, 153 * 20);
  SevenBitTextRoundTrip(text);
  std::string mapped;
  for (char c : text) {
    mapped.push_back(
        CarriedCharacters()[static_cast<unsigned char>(c) % CarriedCharacters().size()]);
  }
  SevenBitTextRoundTrip(mapped);
  return 0;
}
