// What the tests of the simulated modem share: the codec's PDUs for a text, built at a fixed
// minute, and the bytes the modem wrote in its steps.
#pragma once

#include <string>
#include <vector>

#include "pdu/Text2pdu.h"
#include "tests/pdu/fake_codec_environment.h"
#include "tools/modemsim/simulated_modem.h"

namespace telmira::modemsim {

// The PDUs telmira's codec builds for a 7-bit text to +79261234567, asking for a status report
// when `report`.
inline PduList Pdus(const std::string& text, const std::string& sca = "", bool report = false) {
  testing::FakeCodecEnvironment environment;  // minute 37
  TText2pdu codec(environment);
  return codec.texttosms(sca, 145, "+79261234567", 145, report ? 0x31 : 0x11, 0, 0xA7, "", text,
                         static_cast<int>(text.size()), false, false);
}

// Everything written, in order, and the kinds of the other steps.
inline std::string Written(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& step : steps) {
    if (step.kind == Step::Kind::Write) out += step.bytes;
    if (step.kind == Step::Kind::HangUp) out += "<hang-up>";
    if (step.kind == Step::Kind::Exit) out += "<exit>";
  }
  return out;
}

}  // namespace telmira::modemsim
