// The PC side of one relay exchange: connect to the device, send one request block, receive one
// answer block, close.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/device_address.h"
#include "platform/tcp.h"

namespace telmira {

// The client's own answer texts for the steps that fail before the relay server is reached.
inline constexpr std::string_view kAnswerWinsockError = "Winsock error";
inline constexpr std::string_view kAnswerSocketCreateError = "Socket create error";
inline constexpr std::string_view kAnswerDeviceError = "Error connecting Windows Mobile device";
inline constexpr std::string_view kAnswerConnectError =
    "Error connecting Gantrel on Windows Mobile device";
// A request text that does not fit a block (more than 254 bytes) is refused before any connection.
inline constexpr std::string_view kAnswerRequestTooLong = "Request too long";

struct RelayOutcome {
  std::string answer;      // the server's answer text (ASCII), or the client's own text
  bool completed = false;  // connected, sent the request and received an answer block
};

// How long the client waits for the whole answer block after sending its request. The server
// answers only once its SMS service has taken or refused the message, and a service with a modem
// may need a minute for each command it sends; ten minutes cover the longest text a block can
// carry, sent in several parts, and still end the wait on a server that never answers.
inline constexpr std::chrono::milliseconds kAnswerTimeLimit = std::chrono::minutes(10);

// Runs the exchange on the calling thread. Entering the COM apartment, the first step of the COM
// object, belongs to the COM wrapper around this; the steps here start with the socket service. The
// connection attempt lasts as long as the system's. The answer block is read whole, however TCP
// cuts it: until its 255 bytes or a byte 0 have arrived or the server closes, within
// `answerTimeLimit`; when the time is up first, the receive counts as failed. Each step runs only
// if the ones before it succeeded; a failed send or receive gives the empty answer.
RelayOutcome RelayExchange(platform::SocketService& sockets, platform::DeviceAddressSource& device,
                           std::string_view request,
                           std::chrono::milliseconds answerTimeLimit = kAnswerTimeLimit);

}  // namespace telmira
