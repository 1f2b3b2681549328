// texttosms with every argument taken from the fuzzer's bytes: it builds PDUs or refuses with a
// CodecError; nothing else may escape, and a built list is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pdu/Text2pdu.h"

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
  return 0;
}
