// gantrel.exe: the relay server as a Windows program without a window. It serves the relay protocol
// on TCP port 27020 and sends each request's message through the SMS API (SmsOpen, SmsSendMessage,
// SmsClose); on a PC, which has no SMS API, the program's own one sends through the service the
// environment chooses (a spool, or a GSM modem on a COM port). Set-up failures are shown in a box
// captioned "Error"; the exit code of the server is 1 in every case. --help and --version tell what
// they tell on Linux and end with 0; --stop sends the stop request to the relay on this PC.
#include <memory>
#include <string>
#include <string_view>

#include "comserver/RelayExchange.h"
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
#include "platform/win32/starter_console.h"
#include "programs/gantrel/ModemSmsService.h"
#include "relay/AnsiCodePage.h"
#include "relay/RelayProtocol.h"
#include "telmira_version.h"
#include "text/FileNames.h"
#include "text/unicode.h"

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

constexpr std::string_view kUsage =
    "Usage: gantrel.exe [--help | --version | --stop]\n"
    "Serves the relay protocol on TCP port 27020 and sends each message through its SMS service.\n"
    "  --stop   send the stop request to the relay on this PC and end\n"
    "Settings (environment):\n"
    "  GANTREL_SMS_SPOOL=FILE        append every message to FILE as one JSON line\n"
    "  GANTREL_SMS_MODEM=COMn        send through the GSM modem on that port\n"
    "  GANTREL_SMS_SPEED=BITS        the modem's speed (default 115200)\n"
    "  GANTREL_LISTEN=ADDRESS        local IPv4 address to listen on (default 127.0.0.1;\n"
    "                                0.0.0.0 every address). The relay has no login.\n"
    "  GANTREL_CODEPAGE=1251|1252    code page of the requests (default: the PC's ANSI code\n"
    "                                page when it is one of them, else 1251)\n"
    "  GANTREL_REQUEST_TIMEOUT=S     seconds a client may take to send its request (default 10)\n"
    "Ends on a stop request or a failure, with exit status 1.\n";

std::wstring Wide(std::string_view utf8) {
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

// Text with CR LF line ends, as Windows programs read it.
std::string WindowsLines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Usage and version text: to the console or the redirected output of whoever started the
// program, else in a box.
void Tell(std::string_view utf8) {
  platform::win32::TellStarter(Wide(WindowsLines(utf8)), L"gantrel");
}

// A failure of --stop: to the console or the redirected standard error, else in the error box.
void TellFailure(const std::string& utf8) {
  if (!platform::win32::WriteToStarter(platform::win32::StarterStream::Error,
                                       Wide(WindowsLines(utf8 + "\n")))) {
    platform::ShowErrorBox(utf8);
  }
}

// The address of the relay on this PC: where it listens, or 127.0.0.1 when that is every
// address.
class LocalRelayAddress final : public platform::DeviceAddressSource {
 public:
  explicit LocalRelayAddress(platform::Ipv4Address address)
      : address_(address == platform::kAnyIpv4Address ? platform::Ipv4Address{{127, 0, 0, 1}}
                                                      : address) {}
  platform::Result<std::string> GetDeviceAddress() override {
    return platform::FormatIpv4Address(address_);
  }

 private:
  platform::Ipv4Address address_;
};

// --stop: the PC's stop request (the empty text) to the local relay. 0 when it answered that it
// ends, 1 otherwise, with the answer or the failure told.
int StopLocalRelay(const platform::HandheldSettings& settings) {
  LocalRelayAddress address(settings.listenAddress);
  const RelayOutcome outcome =
      RelayExchange(platform::SystemSocketService(), address, "", std::chrono::seconds(30));
  if (outcome.completed && outcome.answer == kAnswerExiting) {
    Tell(outcome.answer + "\n");
    return 0;
  }
  TellFailure("gantrel: " + address.GetDeviceAddress().value() +
              ":27020: " + (outcome.answer.empty() ? std::string("no answer") : outcome.answer));
  return 1;
}

// The modem link's platform services live until the process ends.
struct ModemServices {
  std::unique_ptr<platform::EventLoop> loop = platform::MakeSystemEventLoop(false);
  std::unique_ptr<platform::Files> files = platform::MakeSystemFiles();
  std::unique_ptr<platform::Clock> clock = platform::MakeSystemClock();
  std::unique_ptr<platform::IniFile> ini;
};

// Opens the modem's port once and closes it again: empty when it opened, else the port's own
// reason ("Error reopening Port (COM7: File not found.)").
std::string OpenFails(platform::EventLoop& loop, const std::string& port, std::int32_t speed) {
  auto serial = platform::MakeSystemSerialPort(loop);
  std::string reason;
  serial->SetHandlers([] {},
                      [&](int, int, const std::string& message, int noise) {
                        if (noise == 0 && reason.empty()) reason = message;
                      });
  platform::SerialSettings wanted = serial->Settings();
  wanted.commPort = port;
  wanted.baudRate = static_cast<std::uint32_t>(speed);
  serial->Configure(wanted);
  serial->SetActive(true);
  const bool opened = serial->Active();
  serial->SetActive(false);
  loop.ProcessMessages();  // the error event comes through the loop
  if (opened) return "";
  return reason.empty() ? std::string("the port cannot be opened") : reason;
}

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
      // A port that cannot be opened now would fail every request a minute later: it is refused
      // at start, as malformed settings are.
      if (const std::string failed =
              OpenFails(*services.loop, settings.modemPort, settings.modemSpeed);
          !failed.empty()) {
        return "the modem on " + settings.modemPort + ": " + failed;
      }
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

int main(int argc, char** argv) {
  // Other arguments are ignored, as on the handheld; these only tell or stop.
  const std::string_view argument = argc == 2 ? std::string_view(argv[1]) : std::string_view();
  if (argument == "--help" || argument == "-h" || argument == "/?") {
    Tell(kUsage);
    return 0;
  }
  if (argument == "--version") {
    Tell("gantrel " TELMIRA_VERSION_TEXT "\n");
    return 0;
  }
  auto settings = platform::ReadHandheldSettings();
  if (!settings) return SettingError(settings.error().message);
  if (argument == "--stop") return StopLocalRelay(settings.value());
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
