// texttosms for a 5-character 7-bit SMS, a 1,000-character concatenated 7-bit message and a
// 70-character UCS2 SMS; DecodePdu (and its JSON form) for a single and a concatenated part.
#include <benchmark/benchmark.h>

#include <string>

#include "pdu/Text2pdu.h"
#include "pdu/sms_decoder.h"
#include "pdu/sms_report.h"

namespace {

class FixedMinute final : public telmira::CodecEnvironment {
 public:
  int CurrentMinute() override { return 37; }
  void ProcessMessages() override {}
  void Sleep(int) override {}
  bool Terminating() override { return false; }
};

void Encode(benchmark::State& state, std::uint8_t dcs, const std::string& data) {
  FixedMinute environment;
  telmira::TText2pdu codec(environment);
  for (auto _ : state) {
    telmira::PduList list = codec.texttosms("", 0x91, "+79261234567", 0x91, 0x11, dcs, 0xA7, "",
                                            data, static_cast<int>(data.size()), false, false);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Texttosms_7bit_5chars(benchmark::State& state) { Encode(state, 0x00, "hello"); }
BENCHMARK(BM_Texttosms_7bit_5chars);

void BM_Texttosms_7bit_1000chars(benchmark::State& state) {
  std::string text;
  while (text.size() < 1000) text += "The quick brown fox jumps over the lazy dog. ";
  text.resize(1000);
  Encode(state, 0x00, text);
}
BENCHMARK(BM_Texttosms_7bit_1000chars);

void BM_Texttosms_Ucs2_70chars(benchmark::State& state) {
  std::string octets;
  for (int i = 0; i < 70; ++i) {
    octets.push_back('\x04');
    octets.push_back(static_cast<char>(0x10 + i % 64));
  }
  Encode(state, 0x08, octets);
}
BENCHMARK(BM_Texttosms_Ucs2_70chars);

void Decode(benchmark::State& state, const std::string& pdu, bool json) {
  for (auto _ : state) {
    telmira::PduDecodeResult r = telmira::DecodePdu(pdu, true);
    if (json) {
      std::string out = telmira::FormatPduJson(r.pdu);
      benchmark::DoNotOptimize(out);
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_DecodePdu_Deliver(benchmark::State& state) {
  Decode(state, "07919762929090F0040B919762214365F700001210213040502105E8329BFD06", false);
}
BENCHMARK(BM_DecodePdu_Deliver);

// The first part of a 300-character message: a PDU with a concatenation header.
std::string ConcatenatedPartPdu() {
  FixedMinute environment;
  return telmira::TText2pdu(environment)
      .texttosms("", 0x91, "+79261234567", 0x91, 0x11, 0, 0xA7, "", std::string(300, 'x'), 300,
                 false, false)
      .front()
      .pdu;
}

void BM_DecodePdu_ConcatenatedPart(benchmark::State& state) {
  Decode(state, ConcatenatedPartPdu(), false);
}
BENCHMARK(BM_DecodePdu_ConcatenatedPart);

void BM_DecodePdu_ConcatenatedPartToJson(benchmark::State& state) {
  Decode(state, ConcatenatedPartPdu(), true);
}
BENCHMARK(BM_DecodePdu_ConcatenatedPartToJson);

}  // namespace
