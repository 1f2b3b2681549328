// ProgramStart and the run driver.
#include "app/RunDriver.h"

#include <exception>
#include <memory>

#include "app/InputFiles.h"
#include "app/MessagePreparation.h"
#include "app/Options.h"
#include "app/PhoneList.h"
#include "app/RunDiagnostics.h"
#include "app/UsageText.h"
#include "modem/UnDM1.h"
#include "text/LogFiles.h"
#include "text/UnResurces.h"
#include "text/charset.h"
#include "text/string_helpers.h"

namespace telmira {
namespace {

// A reason the run ends without sending, on the side (standard error), whatever -Q says.
void TellCause(TelmiraContext& ctx, const std::string& text) {
  if (ctx.tellCause) ctx.tellCause(text);
}

// Unless quiet: a box; always: the log line and the diagnostic line.
void Report(TelmiraContext& ctx, const std::string& text) {
  if (!ctx.state.Quiet) ctx.ui.ShowMessage(text);
  WriteLog(ctx, text);
  TellCause(ctx, text);
}

// An error no step catches (an allocation failure, say) ends the run at once with 0, since what
// was accepted is no longer known, and says so.
int UnexpectedFailure(TelmiraContext& ctx, const char* what) {
  ctx.SetTimeLimitExitCode(kExitNotSent);
  try {
    Report(ctx, std::string("Unexpected error, the run ended: ") + what);
  } catch (...) {
    // Nothing is left to report it with.
  }
  return kExitNotSent;
}

int TerminatedExitCode(TelmiraContext& ctx) {
  int signal = ctx.loop.TerminationSignal();
  return signal != 0 ? kExitSignalBase + signal : kExitNotSent;
}

// The arguments from `first` on, each followed by one blank.
std::string JoinFrom(const std::vector<std::string>& args, std::size_t first) {
  std::string text;
  for (std::size_t i = first; i < args.size(); ++i) text += args[i] + " ";
  return text;
}

enum class SourceOutcome { kMessage, kEnd };

// The message source: the words after the recipients, or "=" and a file.
SourceOutcome FetchMessage(TelmiraContext& ctx, const std::vector<std::string>& args, std::size_t k,
                           std::string& message) {
  RunState& s = ctx.state;
  message.clear();
  if (k >= args.size()) return SourceOutcome::kMessage;
  if (args[k] != "=") {
    message = JoinFrom(args, k);
    return SourceOutcome::kMessage;
  }
  if (k + 1 >= args.size()) return SourceOutcome::kMessage;
  std::string path = JoinFrom(args, k + 1);
  // The file is looked up without the trailing blank of the joined path.
  std::string lookup = path.substr(0, path.size() - 1);
  // "= -": the message is what standard input holds, where the program has one.
  if (lookup == "-") {
    if (auto input = ctx.files.ReadStandardInput(kMaxMessageFileBytes)) {
      if (!*input) {
        Report(ctx, InputFileProblem("standard input ", input->error()));
        return SourceOutcome::kEnd;
      }
      Trace(ctx, "Read File: standard input");
      message = s.BinaryData ? BytesToHex(input->value()) : ExternalTextToCp1251(input->value());
      if (s.BinaryData) s.PduData = true;
      return SourceOutcome::kMessage;
    }
  }
  if (ctx.files.IsFolder(lookup)) {
    Report(ctx, InputFileProblem(path, platform::SysError{platform::kFileIsFolder, ""}));
    return SourceOutcome::kEnd;
  }
  if (!ctx.files.Exists(lookup)) {
    std::string text = Format("File does Not exist: %s", path);
    Trace(ctx, text);
    if (!s.Quiet) Report(ctx, text);
    TellCause(ctx, text);
    return SourceOutcome::kEnd;
  }
  Trace(ctx, Format("Read File: %s", path));
  auto content = ctx.files.ReadWholeBounded(lookup, kMaxMessageFileBytes);
  if (!content) {
    // A file that exists but cannot be read (no permission, an I/O error, larger than a run can
    // send) ends the run with a clear message, the way a missing file does.
    Report(ctx, InputFileProblem(path, content.error()));
    return SourceOutcome::kEnd;
  }
  if (s.BinaryData) {
    message = BytesToHex(content.value());
    s.PduData = true;
  } else {
    message = ExternalTextToCp1251(content.value());
  }
  return SourceOutcome::kMessage;
}

// What the submission loop of one recipient works with.
struct RecipientSubmission {
  TelmiraContext& ctx;
  TDM1& dm1;
  // Hears of each failed submission and of the recipient once its last piece was tried (before
  // the pause, which the time limit may end).
  RunDiagnostics& diagnostics;
  std::size_t index;  // of the recipient in the run, from 0
  const std::string& recipient;
  const std::string& prepared;  // the prepared message
  bool lastRecipient;           // nothing is sent after this recipient's pieces
};

// What the run has seen so far: the last submission's result (or the code the run ends with), and
// whether every submission of the run was accepted.
struct RunTally {
  int exitCode = kExitNotSent;
  bool allAccepted = true;
};

// Every piece of the prepared message to one recipient. Returns false when the run must end now (a
// failure without -Q, or termination); `tally.exitCode` then holds the code. Every way out goes
// through `end`, which tells the diagnostics of the recipient once.
bool SubmitToRecipient(const RecipientSubmission& job, RunTally& tally) {
  TelmiraContext& ctx = job.ctx;
  RunState& s = ctx.state;
  std::string rest = job.prepared;
  int pieceNumber = 0;
  bool recipientAccepted = true;
  int parts = 0;
  bool told = false;
  auto end = [&](bool goOn) {
    if (!told) job.diagnostics.RecipientDone(job.index, goOn && recipientAccepted, parts);
    told = true;
    if (!goOn && ctx.loop.Terminating()) tally.exitCode = TerminatedExitCode(ctx);
    return goOn;
  };
  for (;;) {
    if (ctx.loop.Terminating()) return end(false);
    std::string piece;
    if (s.SplitLong && !s.PduData) {
      CutResult cut = CutPiece(s, rest, pieceNumber);
      piece = std::move(cut.piece);
      rest = std::move(cut.rest);
    } else {
      piece = rest;
      rest.clear();
    }
    std::string userData = EncodePiece(s, piece);
    job.diagnostics.SubmissionBegins();
    int result = job.dm1.SendSms(s.SmscNumber, job.recipient, s.UserHeader, userData);
    tally.exitCode = result;
    parts += job.dm1.SubmittedParts;
    if (result != kExitSent) {
      tally.allAccepted = false;
      recipientAccepted = false;
      job.diagnostics.SubmissionFailed(s, ctx.loop.Terminating());
    }
    const bool lastPiece = s.PduData || !s.SplitLong || rest.empty();
    if (lastPiece) end(true);
    // From here on the time limit ends a run whose every message was accepted with 200: a pause
    // or the success box outlasting it no longer makes a script send the message again.
    if (job.lastRecipient && lastPiece && tally.allAccepted) ctx.SetTimeLimitExitCode(kExitSent);
    if (ctx.loop.Terminating()) return end(false);
    if (result == kExitSent) {
      if (s.LogResults) WriteLog(ctx, "Sent Message is successfully! (" + job.recipient + ")");
      std::uint64_t leftMs = static_cast<std::uint64_t>(s.PauseAfterSend) * 1000u;
      while (leftMs > 0 && !ctx.loop.Terminating()) {
        ctx.loop.ProcessMessages();
        ctx.loop.Sleep(100);
        leftMs = leftMs > 100 ? leftMs - 100 : 0;
      }
      if (ctx.loop.Terminating()) return end(false);
    } else {
      std::string text = "Sent message is Error!";
      std::string reason = s.LastError.empty() ? std::string() : "\r\n" + s.LastError;
      if (!s.Quiet) {
        ctx.ui.ShowMessage(text + reason);
        s.LastError.clear();
        return end(false);
      }
      if (s.LogResults) WriteLog(ctx, text + " (" + job.recipient + ")" + reason);
    }
    ++pieceNumber;
    if (lastPiece) return end(true);
  }
}

// Lends the run's diagnostics to the context while the run driver runs: the steps reach them
// through tellCause, the port errors through onPortError, and the watchdog tells the time limit
// before it ends the process (unless every message was accepted, when there is nothing to tell).
class DiagnosticsInUse {
 public:
  DiagnosticsInUse(TelmiraContext& ctx, RunDiagnostics& diagnostics)
      : ctx_(ctx), exitProcess_(ctx.exitProcess) {
    ctx.tellCause = [&diagnostics](const std::string& text) { diagnostics.Cause(text); };
    ctx.exitProcess = [&ctx, &diagnostics, exitProcess = exitProcess_](int code) {
      if (ctx.timeLimitExitCode != kExitSent) diagnostics.TimeLimitReached(ctx.state.WaitTimeout);
      if (exitProcess) exitProcess(code);
    };
  }
  ~DiagnosticsInUse() {
    ctx_.tellCause = nullptr;
    ctx_.exitProcess = exitProcess_;
    ctx_.onPortError = nullptr;
  }
  DiagnosticsInUse(const DiagnosticsInUse&) = delete;
  DiagnosticsInUse& operator=(const DiagnosticsInUse&) = delete;

 private:
  TelmiraContext& ctx_;
  std::function<void(int)> exitProcess_;
};

int RunSteps(TelmiraContext& ctx, const std::vector<std::string>& args, std::size_t argIndex,
             RunDiagnostics& diagnostics) {
  RunState& s = ctx.state;
  std::unique_ptr<TDM1> dm1;
  try {
    s.LastError.clear();
    dm1 = std::make_unique<TDM1>(ctx, ctx.makeSerialPort());
    ctx.onPortError = [&diagnostics, port = &dm1->SerialPort()](int place, int code,
                                                                const std::string& text) {
      diagnostics.PortError(text, port->ErrorAdvice(place, code));
    };
    dm1->DataModuleCreate();
    // A -LF path too long to be remembered is still this run's log (the INI value read by the
    // creation would otherwise replace it).
    if (!ctx.unrememberedLogFile.empty()) s.LogFile = ctx.unrememberedLogFile;
    if (!s.LastError.empty()) {
      Report(ctx, s.LastError);
      return kExitNotSent;
    }
    if (s.ComPort.empty() && !s.Emulating) {
      Report(ctx, "COM port is not given");
      return kExitNotSent;
    }
    LoadWaitTimeout(ctx);
    dm1->EnableWatchdog(s.WaitTimeout * 1000u);  // 32-bit arithmetic, as the timer's interval is

    std::string list = argIndex < args.size() ? args[argIndex] : std::string();
    ++argIndex;
    std::vector<std::string> recipients;
    std::string fileProblem;
    if (list.empty() || !ParsePhoneList(ctx, list, recipients, &fileProblem)) {
      Report(ctx, fileProblem.empty() ? "Invalid Phone Number: " + list : fileProblem);
      return kExitNotSent;
    }
    if (s.DebugLog) {
      std::string line = "Command Line:";
      for (const auto& arg : args) line += " " + arg;
      WriteLog(ctx, line);
    }
    Trace(ctx, Format("Phone: %s", list));
    diagnostics.Plan(recipients);

    std::string message;
    if (FetchMessage(ctx, args, argIndex, message) == SourceOutcome::kEnd) return kExitNotSent;
    if (s.Translit) {
      if (ctx.hooks.translit) {
        // A failing plug-in leaves the message as it was.
        if (auto translated = ctx.hooks.translit(message)) message = *translated;
      } else {
        message = Transliterate(message);
      }
    }
    Trace(ctx, Format("Message: %s", message));
    message = TrimControls(message);
    if (message.empty()) {
      TellCause(ctx, "the message is empty: nothing was sent");
      return kExitNotSent;
    }
    std::string prepared = PrepareMessage(ctx, message);

    if (ctx.loop.Terminating()) return TerminatedExitCode(ctx);
    RunTally tally;
    for (std::size_t r = 0; r < recipients.size(); ++r) {
      if (!SubmitToRecipient(
              {ctx, *dm1, diagnostics, r, recipients[r], prepared, r + 1 == recipients.size()},
              tally)) {
        return tally.exitCode;
      }
    }
    // 200 tells a script that everything went out: with -Q a refused message earlier in the run
    // makes it 0 although the last one was accepted.
    if (!tally.allAccepted) tally.exitCode = kExitNotSent;
    if (tally.exitCode == kExitSent && !s.Quiet) {
      ctx.ui.ShowMessage("Sent Message is successfully!");
    }
    return tally.exitCode;
  } catch (const std::exception& error) {
    return UnexpectedFailure(ctx, error.what());
  }
}

}  // namespace

int RunDriver(TelmiraContext& ctx, const std::vector<std::string>& args, std::size_t argIndex) {
  RunDiagnostics diagnostics(ctx.ui, !ctx.state.Quiet && ctx.ui.DiagnosticsOnTerminal());
  DiagnosticsInUse inUse(ctx, diagnostics);
  int exitCode = RunSteps(ctx, args, argIndex, diagnostics);
  diagnostics.Finish(ctx.loop.Terminating());
  return exitCode;
}

int ProgramStart(TelmiraContext& ctx, const std::vector<std::string>& args) {
  RunState& s = ctx.state;
  s = RunState{};
  ctx.ui.SetTitle("TELMIRA v. " + ctx.version);
  // "--version" as the only argument shows the title and ends. "--help" (and "-h") as the only
  // argument gets the English help on POSIX; the program started without arguments, with "/?",
  // and on Windows anything with fewer than two arguments gets the usage text.
  if (args.size() == 2 && args[1] == "--version") {
    ctx.ui.ShowMessage("TELMIRA v. " + ctx.version);
    return kExitNotSent;
  }
  if (args.size() == 2 && ctx.englishHelp && (args[1] == "--help" || args[1] == "-h")) {
    std::string help = HelpText();
    help.pop_back();  // the box is a line: it ends the last one itself
    ctx.ui.ShowMessage(help);
    return kExitNotSent;
  }
  // Fewer than two arguments after the program's own name.
  if (args.size() < 3) {
    ctx.ui.ShowMessage(UsageText());
    return kExitNotSent;
  }
  std::size_t argIndex = 0;
  try {
    argIndex = ReadOptions(ctx, args);
    LoadPersistedSettings(ctx);
    ArmEarlyDeadline(ctx);
  } catch (const std::exception& error) {
    return UnexpectedFailure(ctx, error.what());
  }
  return RunDriver(ctx, args, argIndex);
}

}  // namespace telmira
