// gantrel.exe: the relay server as a Windows program without a window. It serves the relay protocol
// on TCP port 27020 and sends each request's message through the SMS API (SmsOpen, SmsSendMessage,
// SmsClose); on a PC, which has no SMS API, the program's own one sends through the service the
// environment chooses (a spool, or a GSM modem on a COM port). Set-up failures are shown in a box
// captioned "Error"; the exit code is 1 in every case.
#include <memory>
#include <string>

#include "handheld/RelayServer.h"
#include "platform/clock.h"
#include "platform/error_box.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/handheld_settings.h"
#include "platform/ini_file.h"
#include "platform/pc_sms.h"
#include "platform/program_info.h"
#include "platform/serial_port.h"
#include "platform/sms_service.h"
#include "platform/tcp.h"
#include "programs/gantrel/ModemSmsService.h"
#include "relay/AnsiCodePage.h"
#include "text/FileNames.h"

namespace {

using namespace telmira;

// The handheld's boxes: the fixed text alone, as the user of the device sees it.
class ErrorBoxSink final : public RelayServerErrorSink {
 public:
  void ShowError(std::string_view text, const platform::SysError&) override {
    platform::ShowErrorBox(text);
  }
};

int SettingError(const std::string& message) {
  platform::ShowErrorBox("gantrel: " + message);
  return 1;
}

// The modem link's platform services live until the process ends.
struct ModemServices {
  std::unique_ptr<platform::EventLoop> loop = platform::MakeSystemEventLoop(false);
  std::unique_ptr<platform::Files> files = platform::MakeSystemFiles();
  std::unique_ptr<platform::Clock> clock = platform::MakeSystemClock();
  std::unique_ptr<platform::IniFile> ini;
};

// The service behind the PC's own SMS API; an empty text when it is installed.
std::string ChoosePcSmsService(const platform::PcSmsSettings& settings) {
  switch (settings.kind) {
    case platform::PcSmsSettings::Kind::None:
      // No service: every send request is answered "error opening SMS handle".
      platform::InstallPcSmsService(nullptr);
      return "";
    case platform::PcSmsSettings::Kind::Spool:
      platform::InstallPcSmsService(platform::MakeSpoolSmsService(settings.spoolPath));
      return "";
    case platform::PcSmsSettings::Kind::Modem: {
      static ModemServices services;
      const std::string programPath = platform::ProgramPath();
      services.ini = platform::MakeSystemIniFile(ChangeFileExt(programPath, ".INI"));
      ModemLink link{
          *services.files, *services.clock,
          *services.loop,  *services.ini,
          programPath,     [] { return platform::MakeSystemSerialPort(*services.loop); }};
      auto modem = MakeModemSmsService(std::move(link),
                                       ModemSettings{settings.modemPort, settings.modemSpeed});
      if (!modem) return "the modem on " + settings.modemPort + ": " + modem.error().message;
      platform::InstallPcSmsService(std::move(modem.value()));
      return "";
    }
  }
  return "";
}

}  // namespace

int main() {
  // The command line is ignored, as on the handheld.
  auto settings = platform::ReadHandheldSettings();
  if (!settings) return SettingError(settings.error().message);
  const auto codePage = ParseAnsiCodePage(settings.value().ansiCodePage);
  if (!codePage) {
    return SettingError("GANTREL_CODEPAGE must be 1251 or 1252, not " +
                        settings.value().ansiCodePage);
  }
  auto pcSms = platform::ReadPcSmsSettings();
  if (!pcSms) return SettingError(pcSms.error().message);
  if (const std::string failed = ChoosePcSmsService(pcSms.value()); !failed.empty()) {
    return SettingError(failed);
  }
  auto sms = platform::MakeSystemSmsService();
  if (!sms) return SettingError(sms.error().message);

  RelayServerOptions options;
  options.listenAddress = settings.value().listenAddress;
  options.codePage = *codePage;
  if (settings.value().requestTimeLimit) {
    options.requestTimeLimit = *settings.value().requestTimeLimit;
  }
  ErrorBoxSink errors;
  return RunRelayServer(platform::SystemSocketService(), *sms.value(), errors, options);
}
