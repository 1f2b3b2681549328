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

// One recipient, number `index` of the run: every piece of the prepared message. Returns false
// when the run must end now (a failure without -Q, or termination); `exitCode` then holds the code.
// `lastRecipient`: nothing is sent after this recipient's pieces; `allAccepted` stays true while
// every submission of the run was accepted. `diagnostics` hears of each failed submission and of
// the recipient once its last piece was tried (before the pause, which the time limit may end).
bool SubmitToRecipient(TelmiraContext& ctx, TDM1& dm1, RunDiagnostics& diagnostics,
                       std::size_t index, const std::string& recipient, const std::string& prepared,
                       bool lastRecipient, bool& allAccepted, int& exitCode) {
  RunState& s = ctx.state;
  std::string rest = prepared;
  int pieceNumber = 0;
  bool recipientAccepted = true;
  int parts = 0;
  // The end of this recipient's pieces, however it comes.
  auto done = [&, told = false](bool sent) mutable {
    if (!told) diagnostics.RecipientDone(index, sent && recipientAccepted, parts);
    told = true;
  };
  for (;;) {
    if (ctx.loop.Terminating()) {
      exitCode = TerminatedExitCode(ctx);
      done(false);
      return false;
    }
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
    diagnostics.SubmissionBegins();
    int result = dm1.SendSms(s.SmscNumber, recipient, s.UserHeader, userData);
    exitCode = result;
    parts += dm1.SubmittedParts;
    if (result != kExitSent) {
      allAccepted = false;
      recipientAccepted = false;
      diagnostics.SubmissionFailed(s, ctx.loop.Terminating());
    }
    const bool lastPiece = s.PduData || !s.SplitLong || rest.empty();
    if (lastPiece) done(true);
    // From here on the time limit ends a run whose every message was accepted with 200: a pause
    // or the success box outlasting it no longer makes a script send the message again.
    if (lastRecipient && lastPiece && allAccepted) ctx.SetTimeLimitExitCode(kExitSent);
    if (ctx.loop.Terminating()) {
      exitCode = TerminatedExitCode(ctx);
      done(false);
      return false;
    }
    if (result == kExitSent) {
      if (s.LogResults) WriteLog(ctx, "Sent Message is successfully!");
      std::uint64_t leftMs = static_cast<std::uint64_t>(s.PauseAfterSend) * 1000u;
      while (leftMs > 0 && !ctx.loop.Terminating()) {
        ctx.loop.ProcessMessages();
        ctx.loop.Sleep(100);
        leftMs = leftMs > 100 ? leftMs - 100 : 0;
      }
      if (ctx.loop.Terminating()) {
        exitCode = TerminatedExitCode(ctx);
        return false;
      }
    } else {
      std::string text = "Sent message is Error!";
      if (!s.LastError.empty()) text += "\r\n" + s.LastError;
      if (!s.Quiet) {
        ctx.ui.ShowMessage(text);
        s.LastError.clear();
        done(false);
        return false;
      }
      if (s.LogResults) WriteLog(ctx, text);
    }
    ++pieceNumber;
    if (lastPiece) return true;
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
  int exitCode = kExitNotSent;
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
    exitCode = kExitSent;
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
    bool allAccepted = true;
    for (std::size_t r = 0; r < recipients.size(); ++r) {
      if (!SubmitToRecipient(ctx, *dm1, diagnostics, r, recipients[r], prepared,
                             r + 1 == recipients.size(), allAccepted, exitCode)) {
        return exitCode;
      }
    }
    if (exitCode == kExitSent && !s.Quiet) ctx.ui.ShowMessage("Sent Message is successfully!");
    return exitCode;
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
  // "--version" as the only argument shows the title and ends; "--help" and "-h" get the usage
  // text below, as any single argument does.
  if (args.size() == 2 && args[1] == "--version") {
    ctx.ui.ShowMessage("TELMIRA v. " + ctx.version);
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
