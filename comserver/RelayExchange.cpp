#include "comserver/RelayExchange.h"

#include <array>

#include "relay/RelayProtocol.h"

namespace telmira {
namespace {

RelayOutcome Failed(std::string_view answer) { return RelayOutcome{std::string(answer), false}; }

RelayOutcome ExchangeOverSocket(platform::TcpSocket& socket, platform::DeviceAddressSource& device,
                                const RelayBlock& block) {
  auto address = device.GetDeviceAddress();
  if (!address) return Failed(kAnswerDeviceError);
  // An address that does not parse cannot be connected to, as with any unreachable address.
  const auto target = platform::ParseIpv4Address(address.value());
  if (!target || !socket.Connect(*target, RELAY_PORT)) return Failed(kAnswerConnectError);

  // The whole block in one send call; the server reads it with one receive.
  auto sent = socket.Send(block);
  if (!sent || sent.value() != block.size()) return Failed("");

  std::array<unsigned char, RELAY_BLOCK_SIZE> received{};
  auto count = socket.Receive(received);
  if (!count) return Failed("");
  // A server that closed without answering gives the empty text; the exchange still completed.
  return RelayOutcome{ReadBlockText(std::span<const unsigned char>(received.data(), count.value())),
                      true};
}

}  // namespace

RelayOutcome RelayExchange(platform::SocketService& sockets, platform::DeviceAddressSource& device,
                           std::string_view request) {
  const auto block = BuildRelayBlock(request);
  if (!block) return Failed(kAnswerRequestTooLong);

  if (!sockets.Start()) return Failed(kAnswerWinsockError);
  RelayOutcome outcome;
  {
    auto socket = sockets.CreateTcpSocket();
    if (!socket) {
      outcome = Failed(kAnswerSocketCreateError);
    } else {
      outcome = ExchangeOverSocket(*socket.value(), device, *block);
    }
    // The socket closes here, before the socket service is cleaned up.
  }
  sockets.Cleanup();
  return outcome;
}

}  // namespace telmira
