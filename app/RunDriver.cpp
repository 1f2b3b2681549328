// ProgramStart and the run driver.
#include "app/RunDriver.h"

#include <exception>
#include <memory>

#include "app/InputFiles.h"
#include "app/MessagePreparation.h"
#include "app/Options.h"
#include "app/PhoneList.h"
#include "app/UsageText.h"
#include "modem/UnDM1.h"
#include "text/LogFiles.h"
#include "text/UnResurces.h"
#include "text/charset.h"
#include "text/string_helpers.h"

namespace telmira {
namespace {

// Unless quiet: a box; always: the log line.
void Report(TelmiraContext& ctx, const std::string& text) {
  if (!ctx.state.Quiet) ctx.ui.ShowMessage(text);
  WriteLog(ctx, text);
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

// One recipient: every piece of the prepared message. Returns false when the run must end now
// (a failure without -Q, or termination); `exitCode` then holds the code.
// `lastRecipient`: nothing is sent after this recipient's pieces; `allAccepted` stays true while
// every submission of the run was accepted.
bool SubmitToRecipient(TelmiraContext& ctx, TDM1& dm1, const std::string& recipient,
                       const std::string& prepared, bool lastRecipient, bool& allAccepted,
                       int& exitCode) {
  RunState& s = ctx.state;
  std::string rest = prepared;
  int pieceNumber = 0;
  for (;;) {
    if (ctx.loop.Terminating()) {
      exitCode = TerminatedExitCode(ctx);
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
    int result = dm1.SendSms(s.SmscNumber, recipient, s.UserHeader, userData);
    exitCode = result;
    if (result != kExitSent) allAccepted = false;
    const bool lastPiece = s.PduData || !s.SplitLong || rest.empty();
    // From here on the time limit ends a run whose every message was accepted with 200: a pause
    // or the success box outlasting it no longer makes a script send the message again.
    if (lastRecipient && lastPiece && allAccepted) ctx.SetTimeLimitExitCode(kExitSent);
    if (ctx.loop.Terminating()) {
      exitCode = TerminatedExitCode(ctx);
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
        return false;
      }
      if (s.LogResults) WriteLog(ctx, text);
    }
    ++pieceNumber;
    if (lastPiece) return true;
  }
}

}  // namespace

int RunDriver(TelmiraContext& ctx, const std::vector<std::string>& args, std::size_t argIndex) {
  RunState& s = ctx.state;
  int exitCode = kExitNotSent;
  std::unique_ptr<TDM1> dm1;
  try {
    s.LastError.clear();
    dm1 = std::make_unique<TDM1>(ctx, ctx.makeSerialPort());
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
    if (message.empty()) return kExitNotSent;
    std::string prepared = PrepareMessage(ctx, message);

    if (ctx.loop.Terminating()) return TerminatedExitCode(ctx);
    bool allAccepted = true;
    for (std::size_t r = 0; r < recipients.size(); ++r) {
      if (!SubmitToRecipient(ctx, *dm1, recipients[r], prepared, r + 1 == recipients.size(),
                             allAccepted, exitCode)) {
        return exitCode;
      }
    }
    if (exitCode == kExitSent && !s.Quiet) ctx.ui.ShowMessage("Sent Message is successfully!");
    return exitCode;
  } catch (const std::exception& error) {
    return UnexpectedFailure(ctx, error.what());
  }
}

int ProgramStart(TelmiraContext& ctx, const std::vector<std::string>& args) {
  RunState& s = ctx.state;
  s = RunState{};
  ctx.ui.SetTitle("TELMIRA v. " + ctx.version);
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
