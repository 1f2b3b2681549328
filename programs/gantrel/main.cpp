// gantrel: serves the relay protocol on TCP port 27020 and sends each request's message through the
// system's SMS service. It takes no arguments; the system's settings (environment) choose the SMS
// service, the listening address and the code page of the requests. Exit code 1 in every case.
#include <cstdio>
#include <string>

#include "handheld/RelayServer.h"
#include "platform/handheld_settings.h"
#include "platform/sms_service.h"
#include "platform/tcp.h"
#include "relay/AnsiCodePage.h"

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

int SettingError(const std::string& message) {
  std::fprintf(stderr, "gantrel: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
  // The command line is ignored, as on the handheld.
  auto settings = telmira::platform::ReadHandheldSettings();
  if (!settings) return SettingError(settings.error().message);
  const auto codePage = telmira::ParseAnsiCodePage(settings.value().ansiCodePage);
  if (!codePage) {
    return SettingError("GANTREL_CODEPAGE must be 1251 or 1252, not " +
                        settings.value().ansiCodePage);
  }
  auto sms = telmira::platform::MakeSystemSmsService();
  if (!sms) return SettingError(sms.error().message);

  telmira::RelayServerOptions options;
  options.listenAddress = settings.value().listenAddress;
  options.codePage = *codePage;
  if (settings.value().requestTimeLimit)
    options.requestTimeLimit = *settings.value().requestTimeLimit;
  StandardErrorSink errors;
  return telmira::RunRelayServer(telmira::platform::SystemSocketService(), *sms.value(), errors,
                                 options);
}
