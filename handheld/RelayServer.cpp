#include "handheld/RelayServer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>

#include "handheld/SendTextSms.h"
#include "relay/BlockReader.h"
#include "relay/RelayProtocol.h"

namespace telmira {
namespace {

enum class CycleOutcome { NextCycle, End };

// Sends the answer block: the text, then bytes 0 up to the block's 255 bytes. The result of the
// send is ignored: a client that has gone away changes nothing for the server.
void SendAnswer(platform::TcpSocket& connection, std::string_view answer) {
  RelayBlock block{};
  std::copy_n(answer.begin(), std::min(answer.size(), RELAY_MAX_TEXT), block.begin());
  (void)connection.Send(block);
}

// One cycle. Sockets close when their holders go out of scope, the connection before the listening
// socket; the caller cleans up the socket service afterwards.
CycleOutcome ServeOneCycle(platform::SocketService& sockets, platform::SmsService& sms,
                           RelayServerErrorSink& errors, const RelayServerOptions& options) {
  auto listener = sockets.CreateTcpSocket();
  if (!listener) {
    errors.ShowError(kCreateSocketFailed, listener.error());
    return CycleOutcome::End;
  }
  if (auto bound = listener.value()->Bind(options.listenAddress, RELAY_PORT); !bound) {
    errors.ShowError(kBindSocketFailed, bound.error());
    return CycleOutcome::End;
  }
  if (auto listening = listener.value()->Listen(1); !listening) {
    errors.ShowError(kListenSocketFailed, listening.error());
    return CycleOutcome::End;
  }
  auto connection = listener.value()->Accept();
  if (!connection) {
    errors.ShowError(kAcceptFailed, connection.error());
    return CycleOutcome::End;
  }
  platform::TcpSocket& client = *connection.value();

  // At most one block; whatever follows it is never read.
  RelayBlock request{};
  client.LimitReceiveTime(options.requestTimeLimit);
  const BlockRead received = ReadRelayBlock(client, request);
  if (received.count == 0) {
    // Nothing arrived: a port probe, a client that gave up or one that stays silent. Such a
    // connection must neither hold nor end the server.
    return CycleOutcome::NextCycle;
  }
  // A request cut by the time limit (a client trickling its bytes) is no request: what arrived of
  // it is neither sent nor taken as a stop. One cut by a failed receive (a reset) may have lost its
  // rest: it is told so, if it still can be, and serving goes on.
  if (received.end == BlockEnd::TimedOut) return CycleOutcome::NextCycle;
  if (received.end == BlockEnd::Failed) {
    SendAnswer(client, kAnswerNoData);
    return CycleOutcome::NextCycle;
  }
  const RelayRequest parsed = ParseRelayRequest(received.text);
  if (parsed.malformed) {
    SendAnswer(client, kAnswerMalformed);
    return CycleOutcome::NextCycle;
  }
  if (parsed.stop) {
    SendAnswer(client, kAnswerExiting);
    return CycleOutcome::End;
  }
  SendAnswer(client, SendTextSms(sms, options.codePage, /*statusReport=*/true, parsed.number,
                                 parsed.message));
  return CycleOutcome::NextCycle;
}

}  // namespace

int RunRelayServer(platform::SocketService& sockets, platform::SmsService& sms,
                   RelayServerErrorSink& errors, const RelayServerOptions& options) {
  for (;;) {
    if (auto started = sockets.Start(); !started) {
      errors.ShowError(kInitializeWinsockFailed, started.error());
      return 1;
    }
    const CycleOutcome outcome = ServeOneCycle(sockets, sms, errors, options);
    sockets.Cleanup();
    if (outcome == CycleOutcome::End) return 1;
  }
}

}  // namespace telmira
