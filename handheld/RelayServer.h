// The relay server Gantrel: one request per TCP connection on RELAY_PORT, answered after the SMS
// service has taken or refused the message.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "platform/sms_service.h"
#include "platform/tcp.h"
#include "relay/AnsiCodePage.h"

namespace telmira {

// The set-up failures; each ends the server.
inline constexpr std::string_view kInitializeWinsockFailed = "Initialize Winsock failed";
inline constexpr std::string_view kCreateSocketFailed = "Create a socket failed";
inline constexpr std::string_view kBindSocketFailed = "Bind the socket failed";
inline constexpr std::string_view kListenSocketFailed = "Listen on the socket failed";
inline constexpr std::string_view kAcceptFailed = "Accept connections failed";

// Where the server shows its set-up failures (a message box with the caption "Error" on the
// handheld, standard error on Linux). `cause` is the system's reason, for those who can show it.
class RelayServerErrorSink {
 public:
  virtual ~RelayServerErrorSink() = default;
  virtual void ShowError(std::string_view text, const platform::SysError& cause) = 0;
};

struct RelayServerOptions {
  // Every local IPv4 address, unless the system's settings narrow it.
  platform::Ipv4Address listenAddress = platform::kAnyIpv4Address;
  // The device's ANSI code page, in which request bytes are read.
  AnsiCodePage codePage = AnsiCodePage::Windows1251;
};

// Serves cycle after cycle, each with a fresh listening socket (backlog 1) and one connection,
// until a stop request, a failed receive or a set-up failure ends it. Returns the exit code, which
// is 1 in every case.
int RunRelayServer(platform::SocketService& sockets, platform::SmsService& sms,
                   RelayServerErrorSink& errors, const RelayServerOptions& options);

}  // namespace telmira
