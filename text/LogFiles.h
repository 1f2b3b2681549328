// The log file and the port-emulation file: WriteLog appends one dated line, WriteEmulation the raw
// port output. Neither raises nor reports to its caller; failures are shown in a box (a log's once
// per run).
#pragma once

#include <deque>
#include <set>
#include <string>
#include <string_view>

#include "app/RunState.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "text/PlugInHooks.h"

namespace telmira {

// What the writers work with: RunState (LogFile, EmulationFile, the mark, the trace flags), the
// plug-in's take-over of log lines, the services they write and report through, and the state
// that serialises writes re-entered through message processing. The run's TelmiraContext is one.
struct LogContext {
  LogContext(platform::Ui& ui, platform::Files& files, platform::Clock& clock)
      : ui(ui), files(files), clock(clock) {}

  platform::Ui& ui;
  platform::Files& files;
  platform::Clock& clock;

  RunState state;
  PlugInHooks hooks;

  // LogWriteHandle and EmulationWriteHandle: true while a write of that file is in progress. A
  // line written meanwhile (re-entered through message processing) waits in the queue and is
  // written when the first write ends, in order.
  bool logWriteBusy = false;
  bool emulationWriteBusy = false;
  std::deque<std::string> pendingLogLines;
  std::deque<std::string> pendingEmulation;

  // A write of the emulation file failed (it stays set): the modem dialogue did not reach it.
  bool emulationWriteFailed = false;

  // The logs whose failure was told in this run: each is told once, however many lines it loses.
  std::set<std::string> logFailuresTold;
};

// Tells that the log `path` cannot be written, once per run and file: on the side (standard error)
// with -Q, else in one box. The run goes on either way.
void TellLogFailure(platform::Ui& ui, std::set<std::string>& told, bool quiet,
                    const std::string& path, std::string_view text);

// "dd.mm.yy hh:mm:ss", TAB, [mark, TAB,] text; then every CR and LF becomes a blank and every run
// of blanks is shrunk to one.
std::string ComposeLogLine(const platform::LocalTime& time, bool markGiven, std::string_view mark,
                           std::string_view text);

void WriteLog(LogContext& ctx, std::string_view text);
void WriteEmulation(LogContext& ctx, std::string_view text);

// A trace line: a box when DebugShow is set, a log line when DebugLog is set.
void Trace(LogContext& ctx, std::string_view text);

}  // namespace telmira
