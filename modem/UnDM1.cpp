// The data module of the modem link.
#include "modem/UnDM1.h"

#include <exception>

#include "app/FileNames.h"
#include "text/LogFiles.h"

namespace telmira {
namespace {

constexpr char kCtrlZ = 26;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return std::string(text);
}

std::uint8_t NumberType(std::string_view number) { return Contains(number, "+") ? 145 : 129; }

}  // namespace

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
}

void TDM1::DisableWatchdog() {
  if (watchdogTimer_ != 0) ctx_.loop.StopTimer(watchdogTimer_);
  watchdogTimer_ = 0;
}

void TDM1::SendCommand(std::string_view command) {
  RunState& s = ctx_.state;
  s.LastError.clear();
  if (!s.Emulating && !port_->Active()) return;
  s.Failed = false;
  s.AnswerReceived = false;
  if (ctx_.loop.Terminating()) {
    // A terminating run sends nothing more; the caller stops at the failure.
    s.Failed = true;
    return;
  }
  std::string trace = "To COM: " + std::string(command);
  if (s.DebugLog) WriteLog(ctx_, trace);
  if (s.DebugShow) ctx_.ui.ShowMessage(trace);
  if (s.Emulating) {
    WriteEmulation(ctx_, command);
    return;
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
}

void TDM1::SerialPortRxClusterEvent() {
  RunState& s = ctx_.state;
  if (!port_->Active() || port_->NextClusterSize() < 0) return;
  int lineErrors = port_->NextClusterLineErrors();
  std::string text = port_->ReadNextCluster();
  if (lineErrors != 0) {
    s.LastAnswer = text;
    s.AnswerReceived = true;
    if (s.DebugLog) WriteLog(ctx_, "From COM: " + s.LastAnswer);
    if (Contains(s.LastAnswer, "ERROR")) s.Failed = true;
  } else {
    s.LastAnswer = TrimControls(text);
    if (Contains(s.LastAnswer, "ERROR")) s.Failed = true;
    if (s.DebugLog) WriteLog(ctx_, "From COM: " + s.LastAnswer);
    s.AnswerReceived = true;
  }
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
  ctx_.exitProcess(0);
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
  auto result = [&] { return (s.Failed || ctx_.loop.Terminating()) ? 0 : 200; };
  for (const std::string& command : InitCommands) {
    SendCommand(command + "\r");
    if (s.Failed) return 0;
  }
  SendCommand("AT+CMGF=0\r");
  if (s.Failed) return 0;
  if (!smscNumber.empty()) {
    SendCommand("AT+CSCA=\"" + std::string(smscNumber) + "\"\r");
    if (s.Failed) return 0;
  }
  std::uint8_t dcs = 0;
  if (s.Ucs2) dcs = 8;
  if (s.BinaryData) dcs |= 4;
  if (s.Flash) {
    dcs |= 16;
    dcs &= static_cast<std::uint8_t>(~3u);
  }
  if (s.HeaderGiven) dcs = 245;
  if (s.PduData) dcs = 245;
  std::string sca = TrimControls(smscNumber);
  std::string da = TrimControls(recipient);
  PduList parts = text2pdu_.texttosms(
      sca, NumberType(smscNumber), da, NumberType(recipient), s.HeaderGiven ? 0x51 : 0x11, dcs, 167,
      TrimControls(userHeader), userData, s.UserDataLength, s.PduData, s.HeaderInData);
  for (const PduEntry& part : parts) {
    SendCommand("AT+CMGS=" + std::to_string(part.tpduLength) + "\r");
    if (s.Failed) return 0;
    SendCommand(part.pdu + std::string(1, kCtrlZ));
    if (s.Failed) return 0;
    ++SubmittedParts;
  }
  return result();
}

}  // namespace telmira
