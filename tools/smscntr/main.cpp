// smscntr: sends one SMS through the relay server on the device (smscntr send NUMBER TEXT...), or
// asks the relay server to end (smscntr close). Prints the answer text; the exit status says how
// the exchange ended (see Usage).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comserver/SMSCntr.h"
#include "platform/device_address.h"
#include "platform/handheld_settings.h"
#include "platform/tcp.h"
#include "relay/AnsiCodePage.h"
#include "relay/RelayProtocol.h"
#include "telmira_version.h"
#include "text/unicode.h"

namespace {

// Exit statuses for scripts.
constexpr int kExitAccepted = 0;  // "Send success" for send, "Exiting!" for close
constexpr int kExitRefused = 1;   // the exchange completed, but the answer is another one
constexpr int kExitFailed = 2;    // the exchange did not complete (no device, no server, ...)
constexpr int kExitUsage = 64;    // wrong command line or setting

constexpr const char* kUsage =
    "Usage: smscntr send NUMBER TEXT...\n"
    "       smscntr close\n"
    "       smscntr --help | --version\n"
    "Sends TEXT (the words joined by blanks) to NUMBER through the relay server on the device at\n"
    "SMSCNTR_DEVICE (an IPv4 address or a host name), or asks the relay server to end.\n"
    "Prints the answer. Exit status: 0 sent (or ended), 1 the device answered otherwise,\n"
    "2 the exchange failed, 64 usage. SMSCNTR_CODEPAGE: 1251 (default) or 1252.\n"
    "SMSCNTR_ANSWER_TIMEOUT: seconds to wait for the answer, 1..86400 (default 600).\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  if (command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("smscntr " TELMIRA_VERSION_TEXT);
    return 0;
  }

  auto codePage = std::optional<telmira::AnsiCodePage>(telmira::AnsiCodePage::Windows1251);
  if (const char* name = std::getenv("SMSCNTR_CODEPAGE"); name != nullptr && *name != '\0') {
    codePage = telmira::ParseAnsiCodePage(name);
    if (!codePage) {
      std::fprintf(stderr, "smscntr: SMSCNTR_CODEPAGE must be 1251 or 1252, not %s\n", name);
      return kExitUsage;
    }
  }

  std::chrono::milliseconds answerTimeLimit = telmira::kAnswerTimeLimit;
  if (const char* limit = std::getenv("SMSCNTR_ANSWER_TIMEOUT");
      limit != nullptr && *limit != '\0') {
    const auto seconds = telmira::platform::ParseTimeLimitSeconds(limit);
    if (!seconds) {
      std::fprintf(stderr,
                   "smscntr: SMSCNTR_ANSWER_TIMEOUT must be whole seconds 1..86400, not %s\n",
                   limit);
      return kExitUsage;
    }
    answerTimeLimit = *seconds;
  }

  telmira::SMSCntr object(telmira::platform::SystemSocketService(),
                          telmira::platform::SystemDeviceAddressSource(), *codePage,
                          answerTimeLimit);
  std::u16string answer;
  long result = telmira::kExchangeFailed;
  std::string_view expected;
  if (command == "send" && argc >= 4) {
    // The command line is UTF-8; the text is the remaining words joined by single blanks.
    std::string text = argv[3];
    for (int i = 4; i < argc; ++i) {
      text += ' ';
      text += argv[i];
    }
    result = object.SendSMS(telmira::Utf8ToUtf16(argv[2]), telmira::Utf8ToUtf16(text), answer);
    expected = telmira::kAnswerSendSuccess;
  } else if (command == "close" && argc == 2) {
    result = object.Close(answer);
    expected = telmira::kAnswerExiting;
  } else {
    return Usage();
  }

  const std::string printed = telmira::Utf16ToUtf8(answer);
  std::printf("%s\n", printed.c_str());
  if (result != telmira::kExchangeCompleted) {
    if (printed.empty()) std::fputs("smscntr: the exchange with the device failed\n", stderr);
    return kExitFailed;
  }
  return printed == expected ? kExitAccepted : kExitRefused;
}
