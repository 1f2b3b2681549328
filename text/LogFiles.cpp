// Log and emulation writers.
#include "text/LogFiles.h"

#include <cstdio>

namespace telmira {
namespace {

std::string TwoDigits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", ((value % 100) + 100) % 100);
  return buffer;
}

// The boxes of a failed append: "TELMIRA(n) " and a fixed text with the file's path, or with the
// system's message for a failed write.
struct AppendFailureTexts {
  const char* openFailed;
  const char* shortWrite;
  const char* writeFailed;
};

// The text of a failed append, empty when it succeeded.
std::string FailureText(const std::string& path, const platform::AppendOutcome& outcome,
                        const AppendFailureTexts& failure) {
  switch (outcome.status) {
    case platform::AppendOutcome::Status::kOk:
      break;
    case platform::AppendOutcome::Status::kOpenFailed:
      return failure.openFailed + path;
    case platform::AppendOutcome::Status::kShortWrite:
      return failure.shortWrite + path;
    case platform::AppendOutcome::Status::kWriteFailed:
      return failure.writeFailed + outcome.message;
  }
  return {};
}

// Writes one cleaned line to LogFile (after the plug-in hook declined or failed).
void WriteLogLine(LogContext& ctx, const std::string& line) {
  if (ctx.hooks.saveLogFile) {
    bool taken = false;
    try {
      taken = ctx.hooks.saveLogFile(line);
    } catch (...) {
      taken = false;  // a failing hook leaves the line to the log file
    }
    if (taken) return;
  }
  const std::string& path = ctx.state.LogFile;
  if (path.empty()) return;
  // The file layer writes the line in the system's form of a log (on Linux UTF-8 with LF).
  const platform::AppendOutcome outcome = ctx.files.AppendLogLine(path, line);
  if (outcome.ok()) return;
  TellLogFailure(
      ctx.ui, ctx.logFailuresTold, ctx.state.Quiet, path,
      FailureText(path, outcome,
                  {"TELMIRA(117) Error open file: ", "TELMIRA(112) Error record to file: ",
                   "TELMIRA(115) Error record to file: "}));
}

void WriteEmulationText(LogContext& ctx, const std::string& text) {
  const std::string& path = ctx.state.EmulationFile;
  if (path.empty()) return;
  const platform::AppendOutcome outcome = ctx.files.Append(path, text);
  if (outcome.ok()) return;
  ctx.ui.ShowMessage(
      FailureText(path, outcome,
                  {"TELMIRA(202) Error open file: ", "TELMIRA(197) Error record to file: ",
                   "TELMIRA(200) Error record to file: "}));
  ctx.emulationWriteFailed = true;
}

// Serialises the writes of one file: a write that starts while another is in progress (reached
// from a message processed during it, for instance while its error box is open) is queued and
// written by the first one when it ends, so nothing waits for ever and the order is kept.
template <typename WriteOne>
void Serialised(bool& busy, std::deque<std::string>& pending, std::string item, WriteOne writeOne) {
  if (busy) {
    pending.push_back(std::move(item));
    return;
  }
  busy = true;
  try {
    writeOne(item);
    while (!pending.empty()) {
      std::string next = std::move(pending.front());
      pending.pop_front();
      writeOne(next);
    }
  } catch (...) {
    // WriteLog never raises; whatever escaped the writer is dropped with its line.
    pending.clear();
  }
  busy = false;
}

}  // namespace

std::string ComposeLogLine(const platform::LocalTime& time, bool markGiven, std::string_view mark,
                           std::string_view text) {
  std::string line = TwoDigits(time.day) + "." + TwoDigits(time.month) + "." +
                     TwoDigits(time.year) + " " + TwoDigits(time.hour) + ":" +
                     TwoDigits(time.minute) + ":" + TwoDigits(time.second) + "\t";
  if (markGiven) {
    line += mark;
    line += '\t';
  }
  line += text;
  std::string cleaned;
  cleaned.reserve(line.size());
  for (char c : line) {
    if (c == '\r' || c == '\n') c = ' ';
    if (c == ' ' && !cleaned.empty() && cleaned.back() == ' ') continue;
    cleaned.push_back(c);
  }
  return cleaned;
}

void TellLogFailure(platform::Ui& ui, std::set<std::string>& told, bool quiet,
                    const std::string& path, std::string_view text) {
  // A log that cannot be opened fails for every line of the run; one word of it is enough.
  if (!told.insert(path).second) return;
  if (quiet) {
    ui.ShowDiagnostic("telmira: " + std::string(text));
  } else {
    ui.ShowMessage(text);
  }
}

void WriteLog(LogContext& ctx, std::string_view text) {
  const RunState& s = ctx.state;
  std::string line = ComposeLogLine(ctx.clock.Now(), s.MarkGiven, s.Mark, text);
  Serialised(ctx.logWriteBusy, ctx.pendingLogLines, std::move(line),
             [&ctx](const std::string& l) { WriteLogLine(ctx, l); });
}

void WriteEmulation(LogContext& ctx, std::string_view text) {
  Serialised(ctx.emulationWriteBusy, ctx.pendingEmulation, std::string(text),
             [&ctx](const std::string& t) { WriteEmulationText(ctx, t); });
}

void Trace(LogContext& ctx, std::string_view text) {
  if (ctx.state.DebugShow) ctx.ui.ShowMessage(text);
  if (ctx.state.DebugLog) WriteLog(ctx, text);
}

}  // namespace telmira
