// The data module of the modem link.
#include "modem/UnDM1.h"

#include <exception>

#include "modem/ModemAnswer.h"
#include "modem/SubmissionPlan.h"
#include "text/FileNames.h"
#include "text/LogFiles.h"
#include "text/string_helpers.h"

namespace telmira {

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
  InitCommands = ctx_.ini.ReadSectionValues("INIT-MODEM");
  if (InitCommands.empty()) {
    ctx_.ini.WriteString("INIT-MODEM", "1", "ATZ");
    ctx_.ini.WriteString("INIT-MODEM", "2", "ATE0");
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

void TDM1::SerialPortRxClusterEvent() {
  RunState& s = ctx_.state;
  if (!port_->Active() || port_->NextClusterSize() < 0) return;
  const int lineErrors = port_->NextClusterLineErrors();
  const ModemAnswer answer = ClassifyAnswer(port_->ReadNextCluster(), lineErrors);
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
  int attempts = 0;
  for (;;) {
    if (ctx_.loop.Terminating()) return false;
    port_->SetActive(false);
    ApplyPortSettings();
    port_->SetActive(true);
    ctx_.loop.Sleep(kReopenWaitMs);
    ctx_.loop.ProcessMessages();
    if (port_->Active()) return true;
    ++attempts;
    if (watchdogIntervalMs_ == 0 && attempts >= kOpenAttemptsWithoutLimit) return false;
  }
}

int TDM1::SendSms(std::string_view smscNumber, std::string_view recipient,
                  std::string_view userHeader, std::string_view userData) {
  RunState& s = ctx_.state;
  SubmittedParts = 0;
  try {
    if (!s.Emulating && !ReopenPort()) {
      s.Failed = true;
      return 0;
    }
    return SubmitParts(smscNumber, recipient, userHeader, userData);
  } catch (const std::exception& error) {
    s.LastError = error.what();
    s.Failed = true;
    return 0;
  }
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
  const PduList parts = text2pdu_.texttosms(request);
  for (const std::string& command : PlanParts(parts)) {
    if (SendCommand(command).failed) return 0;
    // A part's PDU (ended by Ctrl-Z) that did not fail is a part the modem accepted.
    if (!command.empty() && command.back() == '\x1A') ++SubmittedParts;
  }
  return (s.Failed || ctx_.loop.Terminating()) ? 0 : 200;
}

}  // namespace telmira
