// The log file and the port-emulation file: WriteLog appends one dated line, WriteEmulation the raw
// port output. Neither raises nor reports to its caller; failures are shown in a box.
#pragma once

#include <string>
#include <string_view>

#include "app/TelmiraContext.h"

namespace telmira {

// "dd.mm.yy hh:mm:ss", TAB, [mark, TAB,] text; then every CR and LF becomes a blank and every run
// of blanks is shrunk to one.
std::string ComposeLogLine(const platform::LocalTime& time, bool markGiven, std::string_view mark,
                           std::string_view text);

void WriteLog(TelmiraContext& ctx, std::string_view text);
void WriteEmulation(TelmiraContext& ctx, std::string_view text);

// A trace line: a box when DebugShow is set, a log line when DebugLog is set.
void Trace(TelmiraContext& ctx, std::string_view text);

}  // namespace telmira
