// The commands of one SMS submission.
#include "modem/SubmissionPlan.h"

namespace telmira {
namespace {

constexpr char kCtrlZ = 26;

}  // namespace

std::vector<std::string> PlanPreparation(const std::vector<std::string>& initCommands,
                                         std::string_view smscNumber) {
  std::vector<std::string> commands;
  commands.reserve(initCommands.size() + 2);
  for (const std::string& command : initCommands) commands.push_back(command + "\r");
  commands.push_back("AT+CMGF=0\r");
  if (!smscNumber.empty()) commands.push_back("AT+CSCA=\"" + std::string(smscNumber) + "\"\r");
  return commands;
}

std::vector<std::string> PlanParts(const PduList& parts) {
  std::vector<std::string> commands;
  commands.reserve(parts.size() * 2);
  for (const PduEntry& part : parts) {
    commands.push_back("AT+CMGS=" + std::to_string(part.tpduLength) + "\r");
    commands.push_back(part.pdu + std::string(1, kCtrlZ));
  }
  return commands;
}

}  // namespace telmira
