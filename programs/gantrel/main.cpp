// gantrel: serves the relay protocol on TCP port 27020 and sends each request's message through the
// system's SMS service. The system's settings (environment) choose the SMS service, the listening
// address and the code page of the requests. Exit code 1 in every case, except for --help and
// --version, which print and exit with 0 instead of starting a server.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "handheld/RelayServer.h"
#include "platform/handheld_settings.h"
#include "platform/sms_service.h"
#include "platform/tcp.h"
#include "programs/gantrel/QueueSmsService.h"
#include "queue/OpenQueue.h"
#include "relay/AnsiCodePage.h"
#include "telmira_version.h"

namespace {

// The handheld shows these in a box with the caption "Error"; here they go to standard error, with
// the system's reason behind the fixed text.
class StandardErrorSink final : public telmira::RelayServerErrorSink {
 public:
  void ShowError(std::string_view text, const telmira::platform::SysError& cause) override {
    if (cause.message.empty()) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    } else {
      std::fprintf(stderr, "%.*s (%s)\n", static_cast<int>(text.size()), text.data(),
                   cause.message.c_str());
    }
  }
};

constexpr const char* kUsage =
    "Usage: gantrel [--help | --version]\n"
    "Serves the relay protocol on TCP port 27020 and sends each message through its SMS service.\n"
    "Settings (environment):\n"
    "  GANTREL_SMS_SPOOL=FILE        append every message to FILE as one JSON line\n"
    "  GANTREL_SMS_COMMAND=PROGRAM   run PROGRAM [ARGS...] NUMBER TEXT for every message\n"
    "  GANTREL_SMS_TAKEN=STATUS      PROGRAM's exit status that means sent (default 200)\n"
    "  GANTREL_SMS_QUEUE=URL         queue every message (sqlite:PATH or postgresql://...) and\n"
    "                                answer once telmirad has sent it or it failed\n"
    "  GANTREL_QUEUE_TIMEOUT=SECONDS how long an answer waits for the queue (default 300)\n"
    "  GANTREL_LISTEN=ADDRESS        local IPv4 address to listen on (default 127.0.0.1;\n"
    "                                0.0.0.0 every address). The relay has no login.\n"
    "  GANTREL_CODEPAGE=1251|1252    code page of the requests (default 1251)\n"
    "Ends on a stop request or a failure, with exit status 1.\n";

int SettingError(const std::string& message) {
  std::fprintf(stderr, "gantrel: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Other arguments are ignored, as on the handheld; these two only print.
  if (argc == 2) {
    const std::string_view argument = argv[1];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::puts("gantrel " TELMIRA_VERSION_TEXT);
      return 0;
    }
  }
  auto settings = telmira::platform::ReadHandheldSettings();
  if (!settings) return SettingError(settings.error().message);
  const auto codePage = telmira::ParseAnsiCodePage(settings.value().ansiCodePage);
  if (!codePage) {
    return SettingError("GANTREL_CODEPAGE must be 1251 or 1252, not " +
                        settings.value().ansiCodePage);
  }
  std::unique_ptr<telmira::platform::SmsService> sms;
  if (const char* url = std::getenv("GANTREL_SMS_QUEUE"); url != nullptr && *url != '\0') {
    for (const char* other : {"GANTREL_SMS_SPOOL", "GANTREL_SMS_COMMAND"}) {
      if (const char* value = std::getenv(other); value != nullptr && *value != '\0') {
        return SettingError(std::string("GANTREL_SMS_QUEUE and ") + other +
                            " cannot be set together");
      }
    }
    telmira::QueueServiceOptions queueOptions;
    if (const char* limit = std::getenv("GANTREL_QUEUE_TIMEOUT"); limit != nullptr && *limit) {
      const auto seconds = telmira::platform::ParseTimeLimitSeconds(limit);
      if (!seconds) {
        return SettingError(
            std::string("GANTREL_QUEUE_TIMEOUT must be whole seconds 1..86400, not ") + limit);
      }
      queueOptions.answerTimeLimit = *seconds;
    }
    try {
      sms = telmira::MakeQueueSmsService(telmira::queue::OpenQueue(url), queueOptions);
    } catch (const telmira::queue::QueueError& error) {
      return SettingError(std::string("GANTREL_SMS_QUEUE: ") + error.what());
    }
  } else {
    auto system = telmira::platform::MakeSystemSmsService();
    if (!system) return SettingError(system.error().message);
    sms = std::move(system.value());
  }

  telmira::RelayServerOptions options;
  options.listenAddress = settings.value().listenAddress;
  options.codePage = *codePage;
  if (settings.value().requestTimeLimit)
    options.requestTimeLimit = *settings.value().requestTimeLimit;
  StandardErrorSink errors;
  return telmira::RunRelayServer(telmira::platform::SystemSocketService(), *sms, errors, options);
}
