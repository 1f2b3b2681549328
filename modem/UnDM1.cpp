// The data module of the modem link.
#include "modem/UnDM1.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "modem/ModemAnswer.h"
#include "modem/SubmissionPlan.h"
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

// A number of milliseconds from the INI file; none for anything but decimal digits.
std::optional<std::uint32_t> Milliseconds(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

int TDM1::CodecWiring::CurrentMinute() {
  if (ctx_.state.FastAnswers) {
    if (auto next = ctx_.settings.NextCounterValue("REFERENCE")) {
      return static_cast<int>((*next == 0 ? 0 : *next - 1) % 255 + 1);
    }
  }
  return ctx_.clock.Now().minute;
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
  // Bytes left behind the previous answer's final code stay: they came before this command.
  answerLineErrors_ = 0;
  answerSubmitted_ = false;
  polls_ = lastBytesPoll_ = 0;
  awaiting_ = true;
  port_->Send(sentCommand_);
  while (port_->Active() && polls_ < kFastAnswerPolls && !ctx_.loop.Terminating()) {
    ctx_.loop.ProcessMessages();
    if (s.Failed || s.AnswerReceived) break;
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
      if (s.DebugLog) WriteLog(ctx_, "From COM: " + ClassifyAnswer(bytes, lineErrors).text);
      return;
    }
    answerBuffer_ += bytes;
    answerLineErrors_ |= lineErrors;
    lastBytesPoll_ = polls_;
    const ModemAnswer answer =
        ClassifyAnswer(answerBuffer_, answerLineErrors_, sentCommand_, AnswerMode::kFast);
    answerSubmitted_ = answer.submitted;
    if (answer.endsWait) {
      TakeFastAnswer(answer);
      // What came behind the final code (an unsolicited code) is read with the next answer.
      answerBuffer_.erase(0, answer.taken);
    }
    return;
  }
  const ModemAnswer answer = ClassifyAnswer(port_->ReadNextCluster(), lineErrors, sentCommand_);
  s.LastAnswer = answer.text;
  if (answer.failed) s.Failed = true;
  if (s.DebugLog) WriteLog(ctx_, "From COM: " + s.LastAnswer);
  if (answer.endsWait) s.AnswerReceived = true;
}

void TDM1::SerialPortProcessError(int place, int code, const std::string& message, int noise) {
  if (noise != 0) return;
  RunState& s = ctx_.state;
  s.LastError = port_->Settings().commPort + ": " + message;
  WriteLog(ctx_, "Error " + s.LastError);
  if (s.DebugShow) ctx_.ui.ShowMessage("Error " + s.LastError);
  s.Failed = true;
  if (ctx_.onPortError) ctx_.onPortError(place, code, s.LastError);
}

void TDM1::Timer1Timer() {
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
    port_->SetActive(false);
    ApplyPortSettings();
    port_->SetActive(true);
    if (settleMs > 0) ctx_.loop.Sleep(settleMs);
    ctx_.loop.ProcessMessages();
    if (port_->Active()) return true;
    if (fast && settleMs < kReopenWaitMs) ctx_.loop.Sleep(kReopenWaitMs - settleMs);
    ++attempts;
    if (watchdogIntervalMs_ == 0 && attempts >= kOpenAttemptsWithoutLimit) return false;
  }
}

int TDM1::SendSms(std::string_view smscNumber, std::string_view recipient,
                  std::string_view userHeader, std::string_view userData) {
  RunState& s = ctx_.state;
  SubmittedParts = 0;
  // Fast answers keep the port open for the whole run; after a failure it is opened afresh, so
  // the modem starts the next message from a clean line, as it does in the default mode.
  const bool keepOpen = s.FastAnswers && portKeptOpen_ && port_->Active();
  portKeptOpen_ = false;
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
    return 0;
  }
  portKeptOpen_ = s.FastAnswers && result == 200;
  return result;
}

int TDM1::SubmitParts(std::string_view smscNumber, std::string_view recipient,
                      std::string_view userHeader, std::string_view userData) {
  RunState& s = ctx_.state;
  for (const std::string& command : PlanPreparation(InitCommands, smscNumber)) {
    if (SendCommand(command).failed) return 0;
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
    if (SendCommand(command).failed) return 0;
    // A part's PDU (ended by Ctrl-Z) that did not fail is a part the modem accepted.
    if (!command.empty() && command.back() == '\x1A') {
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
