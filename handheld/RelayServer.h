// The relay server Gantrel: one request per TCP connection on RELAY_PORT, answered after the SMS
// service has taken or refused the message.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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
// connection whose request has not arrived whole when the time is up is dropped unanswered.
inline constexpr std::chrono::milliseconds kRequestTimeLimit = std::chrono::seconds(10);

// How many connections may be read side by side; more wait in the listen backlog until one of them
// is served or dropped.
inline constexpr std::size_t kMaxIncomingConnections = 16;
// Connections the system keeps for the server while it reads or sends.
inline constexpr int kRelayBacklog = 8;

struct RelayServerOptions {
  // Every local IPv4 address, unless the system's settings narrow it.
  platform::Ipv4Address listenAddress = platform::kAnyIpv4Address;
  // The device's ANSI code page, in which request bytes are read.
  AnsiCodePage codePage = AnsiCodePage::Windows1251;
  // How long the request of one connection may take to arrive.
  std::chrono::milliseconds requestTimeLimit = kRequestTimeLimit;
  std::size_t maxConnections = kMaxIncomingConnections;
  // The clock of the time limits (the tests' own in their fakes).
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// Listens on RELAY_PORT from one listening socket for its whole life and reads the requests of
// several connections at once, so that a slow client delays nobody but itself; the SMS service
// sends one message at a time, in the order the requests became whole, and each answer follows its
// send. Serves until the stop request or a set-up failure ends it. Returns the exit code, which is
// 1 in every case.
//
// A request is read whole, however TCP cuts it: until its 255 bytes or a byte 0 have arrived or
// the client ends its side of the connection, within requestTimeLimit from its accept. A
// connection that delivers no byte at all (it closes or is reset) or whose request the time limit
// cuts is dropped without an answer; one reset part-way is answered "No data to send". Only the
// empty request (the PC's stop request) ends the server; another text without "|" is answered
// "Malformed request".
int RunRelayServer(platform::SocketService& sockets, platform::SmsService& sms,
                   RelayServerErrorSink& errors, const RelayServerOptions& options);

}  // namespace telmira
