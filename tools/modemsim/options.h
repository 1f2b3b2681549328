// The command line of modemsim.
#pragma once

#include <string>
#include <vector>

#include "tools/modemsim/simulated_modem.h"

namespace telmira::modemsim {

struct CommandLine {
  enum class Mode { Run, Show, Help, Version };
  Mode mode = Mode::Run;
  std::string showFile;
  std::string outbox;
  std::string transcript;
  bool verbose = false;
  int baud = 0;  // > 0: bytes in both directions take 10 bits each at this speed
  ModemOptions modem;
};

// Fills `out` or gives the error text for the user.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

extern const char* const kUsage;

}  // namespace telmira::modemsim
