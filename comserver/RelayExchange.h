// The PC side of one relay exchange: connect to the device, send one request block, receive one
// answer block, close.
#pragma once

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

// Runs the exchange on the calling thread. Entering the COM apartment, the first step of the COM
// object, belongs to the COM wrapper around this; the steps here start with the socket service. No
// time-out is set: the connection attempt lasts as long as the system's, and the receive waits
// until the server answers or closes. Each step runs only if the ones before it succeeded; a failed
// send or receive gives the empty answer.
RelayOutcome RelayExchange(platform::SocketService& sockets, platform::DeviceAddressSource& device,
                           std::string_view request);

}  // namespace telmira
