// The data module of the modem link.
#include "modem/UnDM1.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "modem/ModemAnswer.h"
#include "modem/SubmissionPlan.h"
#include "platform/decimal.h"
#include "text/FileNames.h"
#include "text/LogFiles.h"
#include "text/string_helpers.h"

namespace telmira {
namespace {

// The reference of a "+CMGS: <mr>" line (TS 27.005 3.5.1), or "not given".
std::string MessageReference(const std::string& answer) {
  const std::size_t at = answer.find("+CMGS:");
  if (at == std::string::npos) return "not given";
  std::size_t start = answer.find_first_not_of(' ', at + 6);
  std::size_t end =
      start == std::string::npos ? start : answer.find_first_not_of("0123456789", start);
  if (start == std::string::npos || end == start) return "not given";
  return answer.substr(start, end == std::string::npos ? end : end - start);
}

// Whether a command asks to submit a PDU (TS 27.005 3.5.1), the command the prompt answers.
bool IsSubmitCommand(std::string_view command) {
  const std::string text = TrimControls(command);
  return text.size() >= 8 &&
         EqualIgnoringAsciiCase(std::string_view(text).substr(0, 8), "AT+CMGS=");
}

// A number of milliseconds from the INI file; none for anything but decimal digits.
std::optional<std::uint32_t> Milliseconds(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  auto value = platform::ParseDecimal(text, 0, 9999999);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

int TDM1::CodecWiring::CurrentMinute() {
  if (!ctx_.state.FastAnswers) return ctx_.clock.Now().minute;
  if (next_ == end_) {
    std::optional<std::uint32_t> last;
    if (!counterLost_) last = ctx_.settings.NextCounterValue("REFERENCE", kReferenceBlock);
    if (last) {
      end_ = *last + 1;
      next_ = *last - (kReferenceBlock - 1);
    } else {
      if (!counterLost_) {
        ctx_.ui.ShowDiagnostic(
            "telmira: the message counter cannot be kept in the settings folder; concatenated "
            "messages take references from a random start");
      }
      counterLost_ = true;
      next_ = ctx_.referenceSeed();
      end_ = next_ + 0x10000;
    }
  }
  const std::uint32_t value = next_++;
  return static_cast<int>((value == 0 ? 0 : value - 1) % 255 + 1);
}

TDM1::TDM1(TelmiraContext& ctx, std::unique_ptr<platform::SerialPort> port)
    : ctx_(ctx), port_(std::move(port)), codecWiring_(ctx), text2pdu_(codecWiring_) {
  port_->SetHandlers([this] { SerialPortRxClusterEvent(); },
                     [this](int place, int code, const std::string& message, int noise) {
                       SerialPortProcessError(place, code, message, noise);
                     });
}

TDM1::~TDM1() {
  DisableWatchdog();
  ReleasePrompt();
  if (!ctx_.state.Emulating && port_->Active()) port_->SetActive(false);
  port_->SetHandlers(nullptr, nullptr);
}

void TDM1::ApplyPortSettings() {
  platform::SerialSettings settings = port_->Settings();
  settings.commPort = ctx_.state.ComPort.substr(0, 255);
  settings.baudRate = static_cast<std::uint32_t>(ctx_.state.BaudRate);
  settings.dataBits = 8;
  settings.stopBits = 0;
  // Fast answers take the bytes as they arrive; the final result code ends the answer instead.
  if (ctx_.state.FastAnswers) settings.clusterCloseExtraMs = 0;
  port_->Configure(settings);
}

void TDM1::DataModuleCreate() {
  RunState& s = ctx_.state;
  DisableWatchdog();
  ctx_.logWriteBusy = false;
  ctx_.emulationWriteBusy = false;
  if (!s.Emulating) {
    try {
      port_->SetActive(false);
      platform::SerialSettings settings = port_->Settings();
      settings.errorNoise = 255;
      port_->Configure(settings);
      ApplyPortSettings();
    } catch (const std::exception& error) {
      s.LastError = error.what();
    }
  }
  // The plug-in start-up; whatever happens there, the creation goes on. A plug-in's own modem
  // commands set and clear LastError, which after the creation tells only whether preparing the
  // port failed: keep that verdict, so a plug-in can neither end the run nor hide a port failure.
  if (ctx_.plugInStartUp) {
    const std::string portVerdict = s.LastError;
    try {
      ctx_.plugInStartUp(*this);
    } catch (...) {
    }
    s.LastError = portVerdict;
  }
  s.LogFile = ctx_.ini.ReadString("SETTINGS", "LOGFILE", ctx_.defaultLogFile);
  if (ctx_.ini.ReadString("SETTINGS", "FASTANSWERS", "0") == "1") s.FastAnswers = true;
  if (auto wait = Milliseconds(ctx_.ini.ReadString("SETTINGS", "OPENWAIT", ""))) {
    s.OpenWaitMs = *wait;
  }
  InitCommands = ctx_.ini.ReadSectionValues("INIT-MODEM");
  if (InitCommands.empty()) {
    // Both defaults in one change of the file: a run starting at the same moment reads the whole
    // section or none of it, never only its ATZ.
    ctx_.ini.WriteStrings("INIT-MODEM", {{"1", "ATZ"}, {"2", "ATE0"}});
    InitCommands = ctx_.ini.ReadSectionValues("INIT-MODEM");
    // Where the INI file cannot be written (a program folder the user may not write to), the
    // default initialisation is still the one the modem gets.
    if (InitCommands.empty()) InitCommands = {"1=ATZ", "2=ATE0"};
  }
  for (std::string& line : InitCommands) {
    auto eq = line.find('=');
    line = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  }
}

void TDM1::EnableWatchdog(std::uint32_t intervalMs) {
  DisableWatchdog();
  watchdogIntervalMs_ = intervalMs;
  watchdogTimer_ = ctx_.loop.StartTimer(intervalMs, [this] { Timer1Timer(); });
  ctx_.loop.ArmDeadline(intervalMs);
}

void TDM1::DisableWatchdog() {
  if (watchdogTimer_ != 0) ctx_.loop.StopTimer(watchdogTimer_);
  watchdogTimer_ = 0;
}

CommandOutcome TDM1::SendCommand(std::string_view command) {
  using Status = CommandOutcome::Status;
  RunState& s = ctx_.state;
  s.LastError.clear();
  if (!s.Emulating && !port_->Active()) return {Status::kPortClosed, s.Failed};
  s.Failed = false;
  s.AnswerReceived = false;
  if (ctx_.loop.Terminating()) {
    // A terminating run sends nothing more; the caller stops at the failure.
    s.Failed = true;
    return {Status::kTerminating, true};
  }
  std::string trace = "To COM: " + std::string(command);
  if (s.DebugLog) WriteLog(ctx_, trace);
  if (s.DebugShow) ctx_.ui.ShowMessage(trace);
  if (s.Emulating) {
    WriteEmulation(ctx_, command);
    if (ctx_.emulationWriteFailed) {
      // The dialogue did not reach the file: nothing was "sent".
      s.Failed = true;
      s.LastError = "The emulation file could not be written: " + s.EmulationFile;
    }
    return {Status::kEmulated, s.Failed};
  }
  sentCommand_.assign(command);
  if (s.FastAnswers) return AwaitFastAnswer();
  port_->Send(command);
  int polls = 0;
  while (port_->Active() && polls < kAnswerPolls && !s.Failed && !s.AnswerReceived &&
         !ctx_.loop.Terminating()) {
    ctx_.loop.ProcessMessages();
    ctx_.loop.Sleep(kPollMs);
    ++polls;
  }
  // An answer taken in the last poll's message processing still counts as an answer.
  if (polls >= kAnswerPolls && !s.AnswerReceived) {
    s.Failed = true;
    std::string text = "Modem not answer 60 sec";
    if (s.DebugLog) WriteLog(ctx_, text);
    if (s.DebugShow) ctx_.ui.ShowMessage(text);
  }
  return {s.AnswerReceived ? Status::kAnswered : Status::kNoAnswer, s.Failed};
}

CommandOutcome TDM1::AwaitFastAnswer() {
  using Status = CommandOutcome::Status;
  RunState& s = ctx_.state;
  // Bytes left behind the previous answer's final code stay: they came before this command (an
  // unsolicited code is read with this answer; a whole answer is set aside).
  SetAsideStaleAnswers();
  answerLineErrors_ = 0;
  answerSubmitted_ = false;
  heldOk_ = 0;
  polls_ = lastBytesPoll_ = 0;
  awaiting_ = true;
  if (escapeFirst_) {
    escapeFirst_ = false;
    escapeAnswerMayCome_ = true;
    port_->Send("\x1B" + sentCommand_);
  } else {
    port_->Send(sentCommand_);
  }
  while (port_->Active() && polls_ < kFastAnswerPolls && !ctx_.loop.Terminating()) {
    ctx_.loop.ProcessMessages();
    if (s.Failed || s.AnswerReceived) break;
    if (heldOk_ > 0 && polls_ - lastBytesPoll_ >= kFastQuietPolls) {
      // Nothing came behind the OK: it is the modem's answer to AT+CMGS=.
      escapeAnswerMayCome_ = false;
      TakeFastAnswer(ClassifyAnswer(answerBuffer_.substr(0, heldOk_), answerLineErrors_,
                                    sentCommand_, AnswerMode::kFast));
      answerBuffer_.erase(0, heldOk_);
      heldOk_ = 0;
      break;
    }
    if (answerSubmitted_ && polls_ - lastBytesPoll_ >= kFastQuietPolls) {
      TakeFastAnswer(ClassifyAnswer(answerBuffer_, answerLineErrors_, sentCommand_));
      answerBuffer_.clear();
      break;
    }
    // The wait ends early when data comes; it is counted all the same, so that a line that never
    // stops sending cannot hold the command beyond its 60000 polls.
    ctx_.loop.WaitForMessages(kFastPollMs);
    ++polls_;
  }
  awaiting_ = false;
  heldOk_ = 0;
  if (polls_ >= kFastAnswerPolls && !s.AnswerReceived) {
    if (s.DebugLog && !answerBuffer_.empty()) {
      WriteLog(ctx_, "From COM: " + ClassifyAnswer(answerBuffer_, answerLineErrors_).text);
    }
    answerBuffer_.clear();
    s.Failed = true;
    std::string text = "Modem not answer 60 sec";
    if (s.DebugLog) WriteLog(ctx_, text);
    if (s.DebugShow) ctx_.ui.ShowMessage(text);
  }
  return {s.AnswerReceived ? Status::kAnswered : Status::kNoAnswer, s.Failed};
}

void TDM1::SetAsideStaleAnswers() {
  for (;;) {
    const ModemAnswer stale = ClassifyAnswer(answerBuffer_, 0, {}, AnswerMode::kFast);
    if (!stale.endsWait) return;
    if (ctx_.state.DebugLog && !stale.text.empty()) WriteLog(ctx_, "From COM: " + stale.text);
    answerBuffer_.erase(0, stale.taken);
  }
}

void TDM1::TakeFastAnswer(const ModemAnswer& answer) {
  RunState& s = ctx_.state;
  s.LastAnswer = answer.text;
  if (answer.failed) s.Failed = true;
  if (s.DebugLog) WriteLog(ctx_, "From COM: " + s.LastAnswer);
  s.AnswerReceived = true;
  awaiting_ = false;
}

void TDM1::SerialPortRxClusterEvent() {
  RunState& s = ctx_.state;
  if (!port_->Active() || port_->NextClusterSize() < 0) return;
  const int lineErrors = port_->NextClusterLineErrors();
  if (s.FastAnswers) {
    std::string bytes = port_->ReadNextCluster();
    if (!awaiting_) {
      // Between commands (an unsolicited code in a pause): traced, and no command's answer.
      const std::string text = ClassifyAnswer(bytes, lineErrors).text;
      if (s.DebugLog && !text.empty()) WriteLog(ctx_, "From COM: " + text);
      return;
    }
    answerBuffer_ += bytes;
    answerLineErrors_ |= lineErrors;
    lastBytesPoll_ = polls_;
    for (;;) {
      if (heldOk_ > 0) {
        // More came behind the held OK: that OK was the ESC's, and this is the command's answer.
        if (TrimControls(std::string_view(answerBuffer_).substr(heldOk_)).empty()) return;
        const std::string stale = TrimControls(std::string_view(answerBuffer_).substr(0, heldOk_));
        if (s.DebugLog) WriteLog(ctx_, "From COM: " + stale);
        answerBuffer_.erase(0, heldOk_);
        heldOk_ = 0;
        escapeAnswerMayCome_ = false;
      }
      const ModemAnswer answer =
          ClassifyAnswer(answerBuffer_, answerLineErrors_, sentCommand_, AnswerMode::kFast);
      answerSubmitted_ = answer.submitted;
      if (!answer.endsWait) return;
      if (escapeAnswerMayCome_ && IsSubmitCommand(sentCommand_)) {
        if (answer.kind == AnswerKind::kOk) {
          heldOk_ = answer.taken;
          continue;
        }
        // The prompt or a refusal: an answer to the ESC would have come before it.
        escapeAnswerMayCome_ = false;
      }
      TakeFastAnswer(answer);
      // What came behind the final code (an unsolicited code) is read with the next answer.
      answerBuffer_.erase(0, answer.taken);
      return;
    }
  }
  const ModemAnswer answer = ClassifyAnswer(port_->ReadNextCluster(), lineErrors, sentCommand_);
  s.LastAnswer = answer.text;
  if (answer.failed) s.Failed = true;
  if (s.DebugLog) WriteLog(ctx_, "From COM: " + s.LastAnswer);
  if (answer.endsWait) s.AnswerReceived = true;
}

void TDM1::SerialPortProcessError(int place, int code, const std::string& message, int noise) {
  if (noise != 0) return;
  if (port_->OpenFailureIsLasting(place, code)) lastingOpenFailure_ = true;
  RunState& s = ctx_.state;
  s.LastError = port_->Settings().commPort + ": " + message;
  WriteLog(ctx_, "Error " + s.LastError);
  if (s.DebugShow) ctx_.ui.ShowMessage("Error " + s.LastError);
  s.Failed = true;
  if (ctx_.onPortError) ctx_.onPortError(place, code, s.LastError);
}

void TDM1::Timer1Timer() {
  ReleasePrompt();
  // The process ends without clean-up: the port is closed first, so its lock file goes with it.
  if (!ctx_.state.Emulating && port_->Active()) port_->SetActive(false);
  if (ctx_.state.DebugLog) {
    WriteLog(ctx_, "Automatic termination of the program after " +
                       std::to_string(ctx_.state.WaitTimeout) + " sec");
  }
  ctx_.exitProcess(ctx_.timeLimitExitCode);
}

bool TDM1::ReopenPort() {
  const bool fast = ctx_.state.FastAnswers;
  // Fast answers wait only as long as SETTINGS/OPENWAIT says after the port opened; failed
  // attempts still come 500 ms apart.
  const std::uint32_t settleMs = fast ? std::min(ctx_.state.OpenWaitMs, 60'000u) : kReopenWaitMs;
  int attempts = 0;
  for (;;) {
    if (ctx_.loop.Terminating()) return false;
    answerBuffer_.clear();
    heldOk_ = 0;
    port_->SetActive(false);
    ApplyPortSettings();
    lastingOpenFailure_ = false;
    port_->SetActive(true);
    if (fast && !everOpened_) {
      // A failed open is reported through the message queue: look before waiting. A device that
      // is not there, or that the user may not open, at the first opening will not open by
      // waiting (a port that vanishes later may be a modem being replugged).
      ctx_.loop.ProcessMessages();
      if (lastingOpenFailure_ && !port_->Active()) return false;
    }
    if (settleMs > 0) ctx_.loop.Sleep(settleMs);
    ctx_.loop.ProcessMessages();
    if (port_->Active()) {
      everOpened_ = true;
      if (fast && !promptCleared_) ClearPendingPrompt();
      return true;
    }
    if (fast && settleMs < kReopenWaitMs) ctx_.loop.Sleep(kReopenWaitMs - settleMs);
    ++attempts;
    if (watchdogIntervalMs_ == 0 && attempts >= kOpenAttemptsWithoutLimit) return false;
  }
}

void TDM1::ReleasePrompt() {
  if (!promptPending_) return;
  promptPending_ = false;
  if (ctx_.state.Emulating || !port_->Active()) return;
  if (ctx_.state.DebugLog) WriteLog(ctx_, "To COM: <ESC> (the message is given up)");
  port_->Send("\x1B");
  // The modem that waited answers the ESC with OK, which may come after the next opening.
  if (ctx_.state.FastAnswers) escapeAnswerMayCome_ = true;
  ctx_.loop.Sleep(kEscapeLeaveMs);
}

void TDM1::ClearPendingPrompt() {
  promptCleared_ = true;
  escapeFirst_ = true;
}

int TDM1::SendSms(std::string_view smscNumber, std::string_view recipient,
                  std::string_view userHeader, std::string_view userData) {
  RunState& s = ctx_.state;
  SubmittedParts = 0;
  // Fast answers keep the port open for the whole run; after a failure it is opened afresh, so
  // the modem starts the next message from a clean line, as it does in the default mode.
  const bool keepOpen = s.FastAnswers && portKeptOpen_ && port_->Active();
  portKeptOpen_ = false;
  if (!keepOpen) preparedFor_.reset();
  int result = 0;
  try {
    if (!s.Emulating && !keepOpen && !ReopenPort()) {
      s.Failed = true;
      return 0;
    }
    result = SubmitParts(smscNumber, recipient, userHeader, userData);
  } catch (const std::exception& error) {
    s.LastError = error.what();
    s.Failed = true;
    result = 0;
  }
  // A modem left at the prompt (the PDU's answer never came, or the run ends) is let go.
  if (result != 200) ReleasePrompt();
  portKeptOpen_ = s.FastAnswers && result == 200;
  return result;
}

int TDM1::SubmitParts(std::string_view smscNumber, std::string_view recipient,
                      std::string_view userHeader, std::string_view userData) {
  RunState& s = ctx_.state;
  // Fast answers prepare the modem once per opening of the port; a failure reopens it, and the
  // next message prepares it again.
  const std::string smsc(smscNumber);
  if (!s.FastAnswers || preparedFor_ != smsc) {
    preparedFor_.reset();
    for (const std::string& command : PlanPreparation(InitCommands, smscNumber)) {
      if (SendCommand(command).failed) return 0;
    }
    if (s.FastAnswers && !s.Emulating) preparedFor_ = smsc;
  }
  SubmitRequest request{.sca = TrimControls(smscNumber),
                        .da = TrimControls(recipient),
                        .udh = TrimControls(userHeader),
                        .data = std::string(userData),
                        .dataLen = s.UserDataLength,
                        .udhInData = s.HeaderInData};
  ChooseRequestCoding(request, {s.Ucs2, s.BinaryData, s.Flash, s.HeaderGiven, s.PduData});
  if (s.StatusReport) request.firstOctet |= kFirstOctetSrr;
  const PduList parts = text2pdu_.texttosms(request);
  int part = 0;
  for (const std::string& command : PlanParts(parts)) {
    const bool pdu = !command.empty() && command.back() == '\x1A';
    // From AT+CMGS= on the modem may wait for a PDU (its prompt may have come unseen), until it
    // answers the PDU or refuses the command.
    if (!pdu) promptPending_ = !s.Emulating;
    // A refusal of AT+CMGS= may be the answer to the command before it, one behind because of
    // the ESC's OK: the prompt may then still come.
    const bool answerMayBeBehind = !pdu && escapeAnswerMayCome_;
    const CommandOutcome outcome = SendCommand(command);
    const bool answered = outcome.status == CommandOutcome::Status::kAnswered;
    if (answered && (pdu || (outcome.failed && !answerMayBeBehind))) promptPending_ = false;
    if (outcome.failed) return 0;
    // A part's PDU (ended by Ctrl-Z) that did not fail is a part the modem accepted.
    if (pdu) {
      ++SubmittedParts;
      ++part;
      // The report comes later, to whoever reads the modem then; its reference ties it to this
      // part. The run does not wait for it.
      if (s.StatusReport) {
        WriteLog(ctx_, "Status report asked for " + std::string(recipient) + ", part " +
                           std::to_string(part) + ", message reference " +
                           MessageReference(s.LastAnswer));
      }
    }
  }
  return (s.Failed || ctx_.loop.Terminating()) ? 0 : 200;
}

}  // namespace telmira
