// The relay server Gantrel: one request per TCP connection on RELAY_PORT, answered after the SMS
// service has taken or refused the message.
#pragma once

#include <chrono>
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

// How long a connection may take to deliver its request block. The PC sends the whole block in one
// call right after connecting, so it arrives within milliseconds even over a slow link; a
// connection that has sent nothing when the time is up is dropped, so that nobody can hold the
// server by connecting and staying silent.
inline constexpr std::chrono::milliseconds kRequestTimeLimit = std::chrono::seconds(10);

struct RelayServerOptions {
  // Every local IPv4 address, unless the system's settings narrow it.
  platform::Ipv4Address listenAddress = platform::kAnyIpv4Address;
  // The device's ANSI code page, in which request bytes are read.
  AnsiCodePage codePage = AnsiCodePage::Windows1251;
  // How long the request of one connection may take to arrive.
  std::chrono::milliseconds requestTimeLimit = kRequestTimeLimit;
};

// Serves cycle after cycle, each with a fresh listening socket (backlog 1) and one connection,
// until a stop request, a failed receive or a set-up failure ends it. Returns the exit code, which
// is 1 in every case.
//
// The request is read whole, however TCP cuts it: until its 255 bytes or a byte 0 have arrived or
// the client ends its side of the connection, within requestTimeLimit. A connection that delivers
// no byte at all (it closes, is reset or stays silent), or whose request is cut by the time limit,
// is dropped without an answer; one reset part-way is answered "No data to send". Only the empty
// request (the PC's stop request) ends the server; another text without "|" is answered
// "Malformed request" and the next cycle serves the next client.
int RunRelayServer(platform::SocketService& sockets, platform::SmsService& sms,
                   RelayServerErrorSink& errors, const RelayServerOptions& options);

}  // namespace telmira
