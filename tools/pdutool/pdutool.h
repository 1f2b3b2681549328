// The pdutool commands: encode (texttosms), decode (the general decoder) and deliver (smstotext).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pdu/codec_environment.h"

namespace telmira::pdutool {

// Exit statuses: 0 done, 1 the input was refused (a codec error, a malformed PDU), 2 bad usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

// Runs one command; `args` are the arguments after the program name.
int RunPdutool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               CodecEnvironment& environment);

}  // namespace telmira::pdutool
