// texttosms with every argument taken from the fuzzer's bytes: it builds PDUs or refuses with a
// CodecError; nothing else may escape, and a built list is consistent. Then a round trip of 7-bit
// text: the data, and the data mapped onto the characters the GSM alphabet carries, are sent as
// 7-bit text and read back with the general decoder; what comes back must be the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pdu/Text2pdu.h"
#include "pdu/gsm_alphabet.h"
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

// Sends `text` as a 7-bit SMS-SUBMIT and decodes every part: a text the alphabet carries comes
// back whole, in parts of at most 160 septets; any other is refused.
void RoundTrip(const std::string& text) {
  if (text.empty()) return;
  FuzzEnvironment environment(7, false);
  telmira::TText2pdu codec(environment);
  telmira::PduList list;
  try {
    list = codec.texttosms("", 0x81, "+79261234567", 0x91, 0x11, 0x00, 0xA7, "", text,
                           static_cast<int>(text.size()), false, false);
  } catch (const telmira::CodecError&) {
    if (telmira::GsmAlphabetHolds(text)) std::abort();
    return;
  }
  if (!telmira::GsmAlphabetHolds(text)) std::abort();
  std::string back;
  for (const telmira::PduEntry& entry : list) {
    const telmira::PduDecodeResult decoded = telmira::DecodePdu(entry.pdu, true);
    if (!decoded.ok() || decoded.pdu.textIsHex) std::abort();
    back += decoded.pdu.text;
  }
  if (back != telmira::Cp1251ToUtf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{std::string_view(reinterpret_cast<const char*>(data), size)};
  const std::uint8_t flags = in.Byte();
  static constexpr std::uint8_t kTypes[] = {0x81, 0x91, 0x80, 0xA1};
  const std::uint8_t scaType = kTypes[flags & 0x03];
  const std::uint8_t daType = kTypes[(flags >> 2) & 0x03];
  const bool hexData = (flags & 0x10) != 0;
  const bool udhInData = (flags & 0x20) != 0;
  const std::uint8_t firstOctet = in.Byte();
  const std::uint8_t dcs = in.Byte();
  const std::uint8_t vp = in.Byte();
  const int minute = in.Byte() % 60;
  const std::string sca(in.Text(in.Byte() % 24));
  const std::string da(in.Text(in.Byte() % 24));
  const std::string udh(in.Text(in.Byte()));
  // dataLen: mostly the data's own size, sometimes a little off to either side.
  const int skew = static_cast<int>(in.Byte() % 8) - 4;
  // The rest is the data, copied so that any read past it is seen by the address sanitizer.
  const std::string payload(in.rest);
  int units = static_cast<int>(hexData ? payload.size() / 2 : payload.size());
  if ((flags & 0xC0) == 0xC0) units += skew;

  FuzzEnvironment environment(minute, (flags & 0xC0) == 0x40);
  telmira::TText2pdu codec(environment);
  try {
    const telmira::PduList list = codec.texttosms(sca, scaType, da, daType, firstOctet, dcs, vp,
                                                  udh, payload, units, hexData, udhInData);
    if (list.empty() || list.size() > 255) std::abort();
    const std::size_t smscPart = sca.empty() ? 2 : 4 + telmira::NumberToSemiOctets(sca).size();
    for (const telmira::PduEntry& entry : list) {
      if (entry.tpduLength <= 0) std::abort();
      // An odd-length udh text is copied as it is, so only with an even one must the sizes add up.
      if (udh.size() % 2 == 0 &&
          entry.pdu.size() != smscPart + 2 * static_cast<std::size_t>(entry.tpduLength)) {
        std::abort();
      }
    }
  } catch (const telmira::CodecError&) {
    // Refused with its message: fine.
  }

  // At most 20 parts' worth, so that each input stays quick.
  const std::string text = payload.substr(0, 153 * 20);
  RoundTrip(text);
  std::string mapped;
  for (char c : text) {
    mapped.push_back(
        CarriedCharacters()[static_cast<unsigned char>(c) % CarriedCharacters().size()]);
  }
  RoundTrip(mapped);
  return 0;
}
