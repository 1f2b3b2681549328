// SMS-STATUS-REPORT both ways. Mode 0 (bit 0 of the first byte clear): the rest are the octets of
// a PDU whose first octet is made a status report's (bit 1: with an SMSC part); DecodePdu decodes
// it or refuses it with an error, and what it decodes is a status report whose forms can be
// written. Mode 1: the bytes choose a report (reference, recipient, time stamps, status), which
// BuildStatusReport writes and DecodePdu must read back field for field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdu/hex_text.h"
#include "pdu/sms_builder.h"
#include "pdu/sms_decoder.h"
#include "pdu/sms_report.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 1;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
};

std::string Stamp(Input& in) {
  // Seven octets of two decimal digits each, the zone's sign bit as the bytes say.
  std::string out;
  for (int i = 0; i < 7; ++i) {
    const std::uint8_t b = in.Byte();
    out.push_back(static_cast<char>('0' + b % 10));
    const int second = (b / 10) % 10;
    out.push_back(i == 6 ? telmira::hex::kDigits[(second & 0x07) | (b & 0x80 ? 0x08 : 0)]
                         : static_cast<char>('0' + second));
  }
  return out;
}

void RoundTrip(Input& in) {
  telmira::StatusReportRequest r;
  r.messageReference = in.Byte();
  const int digits = 1 + in.Byte() % 20;
  const bool international = in.Byte() & 1;
  r.recipient = international ? "+" : "";
  for (int i = 0; i < digits; ++i) r.recipient.push_back(static_cast<char>('0' + in.Byte() % 10));
  r.smsc = (in.Byte() & 1) ? "" : "+79262909090";
  r.timestampHex = Stamp(in);
  r.dischargeTimeHex = Stamp(in);
  r.status = in.Byte();
  r.moreMessages = in.Byte() & 1;
  const std::string hex = telmira::BuildStatusReport(r);
  Check(!hex.empty());
  const telmira::PduDecodeResult d = telmira::DecodePdu(hex, true);
  Check(d.ok());
  const telmira::SmsPdu& p = d.pdu;
  Check(p.type == telmira::SmsMessageType::StatusReport);
  Check(p.smsc.has_value() == !r.smsc.empty());
  Check(p.messageReference == r.messageReference);
  Check(p.address.number == r.recipient);
  Check(p.timestampRaw == r.timestampHex && p.dischargeTimeRaw == r.dischargeTimeHex);
  Check(p.status && p.status->value == r.status && !p.status->meaning.empty());
  Check(p.moreMessages == r.moreMessages);
  Check(!p.parameterIndicator && !p.hasUserData);
}

void Decode(const std::uint8_t* data, std::size_t size) {
  const bool hasSmsc = (data[0] & 0x02) != 0;
  std::string octets(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t first =
      hasSmsc && !octets.empty()
          ? 1 + static_cast<std::size_t>(static_cast<unsigned char>(octets[0]))
          : 0;
  if (first < octets.size()) {
    octets[first] = static_cast<char>((static_cast<unsigned char>(octets[first]) & 0xFC) | 0x02);
  }
  std::string hex;
  for (char c : octets) telmira::hex::AppendOctet(hex, static_cast<unsigned char>(c));
  const telmira::PduDecodeResult d = telmira::DecodePdu(hex, hasSmsc);
  if (!d.ok()) {
    Check(!d.error.empty());
    return;
  }
  Check(d.pdu.type == telmira::SmsMessageType::StatusReport && d.pdu.status.has_value());
  const std::string json = telmira::FormatPduJson(d.pdu);
  const std::string text = telmira::FormatPduText(d.pdu);
  Check(!json.empty() && json.front() == '{' && json.back() == '}' && !text.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 0x01) {
    Input in{data, size};
    RoundTrip(in);
  } else {
    Decode(data, size);
  }
  return 0;
}
