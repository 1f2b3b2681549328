#include "comserver/RelayExchange.h"

#include "relay/BlockReader.h"
#include "relay/RelayProtocol.h"

namespace telmira {
namespace {

RelayOutcome Failed(std::string_view answer) { return RelayOutcome{std::string(answer), false}; }

RelayOutcome ExchangeOverSocket(platform::TcpSocket& socket, platform::DeviceAddressSource& device,
                                const RelayBlock& block,
                                std::chrono::milliseconds answerTimeLimit) {
  auto address = device.GetDeviceAddress();
  if (!address) return Failed(kAnswerDeviceError);
  // An address that does not parse cannot be connected to, as with any unreachable address.
  const auto target = platform::ParseIpv4Address(address.value());
  if (!target || !socket.Connect(*target, RELAY_PORT)) return Failed(kAnswerConnectError);

  // The whole block in one send call.
  auto sent = socket.Send(block);
  if (!sent || sent.value() != block.size()) return Failed("");

  RelayBlock answer{};
  socket.LimitReceiveTime(answerTimeLimit);
  const BlockRead received = ReadRelayBlock(socket, answer);
  if (received.end == BlockEnd::Failed || received.end == BlockEnd::TimedOut) return Failed("");
  // A server that closed without answering gives the empty text; the exchange still completed.
  return RelayOutcome{received.text, true};
}

}  // namespace

RelayOutcome RelayExchange(platform::SocketService& sockets, platform::DeviceAddressSource& device,
                           std::string_view request, std::chrono::milliseconds answerTimeLimit) {
  const auto block = BuildRelayBlock(request);
  if (!block) return Failed(kAnswerRequestTooLong);

  if (!sockets.Start()) return Failed(kAnswerWinsockError);
  RelayOutcome outcome;
  {
    auto socket = sockets.CreateTcpSocket();
    if (!socket) {
      outcome = Failed(kAnswerSocketCreateError);
    } else {
      outcome = ExchangeOverSocket(*socket.value(), device, *block, answerTimeLimit);
    }
    // The socket closes here, before the socket service is cleaned up.
  }
  sockets.Cleanup();
  return outcome;
}

}  // namespace telmira
