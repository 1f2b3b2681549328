// The command line of modemsim.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/modemsim/simulated_modem.h"

namespace telmira::modemsim {

struct CommandLine {
  enum class Mode { Run, Show, Help };
  Mode mode = Mode::Run;
  std::string showFile;
  std::string outbox;
  std::string transcript;
  std::string control;  // a FIFO for commands while it runs
  bool verbose = false;
  int baud = 0;  // > 0: bytes in both directions take 10 bits each at this speed
  ModemOptions modem;
};

// Fills `out` or gives the error text for the user.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

// A line written to the control FIFO.
struct ControlCommand {
  enum class Kind { Incoming, Report, Pdu };
  Kind kind = Kind::Incoming;
  IncomingSms sms;     // Incoming
  int reference = 0;   // Report: the +CMGS reference reported on
  int status = 0;      // Report: TP-ST
  std::string number;  // Report: the recipient
  std::string pduHex;  // Pdu
};

// "incoming [--ucs2] [--16bit] [--parts 3,1] NUMBER TEXT...", "report REFERENCE STATUS NUMBER",
// "pdu HEX". In the text "\n" is a line break and "\\" a backslash.
bool ParseControl(const std::string& line, ControlCommand& out, std::string& error);

// delivered, expired, rejected, or a number from 0 to 255.
std::optional<int> ReportStatus(const std::string& text);

extern const char* const kUsage;

}  // namespace telmira::modemsim
