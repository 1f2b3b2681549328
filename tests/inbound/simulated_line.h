// Test helper: the simulated modem's interpreter as a modem worker's command line, for the inbox
// tests. What the network brings later (status reports) is kept until Deliver.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "inbound/ModemInbox.h"
#include "pdu/Text2pdu.h"
#include "tools/modemsim/simulated_modem.h"

namespace telmira::inbound {

class SimulatedLine final : public CommandLine {
 public:
  explicit SimulatedLine(modemsim::SimulatedModem& modem) : modem_(modem) { Exchange("ATE0"); }

  std::optional<std::string> Exchange(const std::string& command) override {
    commands.push_back(command);
    if (failDeletes && command.rfind("AT+CMGD", 0) == 0) return std::nullopt;
    std::string out;
    for (const modemsim::Step& step : modem_.Feed(command + "\r")) {
      if (step.kind == modemsim::Step::Kind::Write) out += step.bytes;
      if (step.kind == modemsim::Step::Kind::Arrive) later_.push_back(step.bytes);
    }
    return out;
  }

  // Writes a PDU and gives the +CMGS answer.
  std::string Submit(const PduEntry& entry) {
    modem_.Feed("AT+CMGS=" + std::to_string(entry.tpduLength) + "\r");
    std::string out;
    for (const modemsim::Step& step : modem_.Feed(entry.pdu + "\x1A")) {
      if (step.kind == modemsim::Step::Kind::Write) out += step.bytes;
      if (step.kind == modemsim::Step::Kind::Arrive) later_.push_back(step.bytes);
    }
    return out;
  }

  // The network's PDUs that were due, in the order given (reversed when asked).
  void Deliver(bool reversed = false) {
    if (reversed) std::reverse(later_.begin(), later_.end());
    for (const std::string& pdu : later_) modem_.Arrive(pdu);
    later_.clear();
  }

  std::vector<std::string> commands;
  bool failDeletes = false;  // every AT+CMGD goes unanswered (the service stops before it)

 private:
  modemsim::SimulatedModem& modem_;
  std::vector<std::string> later_;
};

}  // namespace telmira::inbound
