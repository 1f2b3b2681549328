// DecodePdu on any input: it decodes or reports an error, never crashes or reads out of bounds,
// and what it decodes can be written as text and JSON. The first byte chooses whether the PDU has
// an SMSC part and whether the rest is hex text or raw octets (turned into hex, so the fuzzer
// reaches the field structure quickly).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdu/sms_decoder.h"
#include "pdu/sms_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool hasSmsc = (data[0] & 0x01) != 0;
  const bool raw = (data[0] & 0x02) != 0;
  std::string hex;
  if (raw) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 1; i < size; ++i) {
      hex.push_back(kDigits[data[i] >> 4]);
      hex.push_back(kDigits[data[i] & 0x0F]);
    }
  } else {
    hex.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  const telmira::PduDecodeResult result = telmira::DecodePdu(hex, hasSmsc);
  if (result.ok()) {
    const std::string json = telmira::FormatPduJson(result.pdu);
    const std::string text = telmira::FormatPduText(result.pdu);
    if (json.empty() || json.front() != '{' || json.back() != '}' || text.empty()) std::abort();
  } else if (result.error.empty()) {
    std::abort();
  }
  return 0;
}
