// smstotext on any text: it never fails, reads nothing past its input, and gives its fixed-size
// fields whenever it decodes at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdu/Text2pdu.h"

namespace {

class NoWaitEnvironment final : public telmira::CodecEnvironment {
 public:
  int CurrentMinute() override { return 7; }
  void ProcessMessages() override {}
  void Sleep(int) override {}
  bool Terminating() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so any read behind it is seen by the address sanitizer.
  const std::string pdu(reinterpret_cast<const char*>(data), size);
  NoWaitEnvironment environment;
  const telmira::DecodedSms sms = telmira::TText2pdu(environment).smstotext(pdu);
  if (sms.smscNumber.empty()) {
    if (!(sms == telmira::DecodedSms{})) std::abort();
  } else if (sms.smscNumber.size() != 12 || sms.originator.size() != 12 ||
             sms.timestamp.size() != 20) {
    std::abort();
  }
  return 0;
}
