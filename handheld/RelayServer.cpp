#include "handheld/RelayServer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "handheld/SendTextSms.h"
#include "relay/RelayProtocol.h"

namespace telmira {
namespace {

using Clock = std::chrono::steady_clock;

// Sends the answer block: the text, then bytes 0 up to the block's 255 bytes. The result of the
// send is ignored: a client that has gone away changes nothing for the server.
void SendAnswer(platform::TcpSocket& connection, std::string_view answer) {
  RelayBlock block{};
  std::copy_n(answer.begin(), std::min(answer.size(), RELAY_MAX_TEXT), block.begin());
  (void)connection.Send(block);
}

// A connection whose request is still arriving.
struct Incoming {
  std::unique_ptr<platform::TcpSocket> socket;
  RelayBlock block{};
  std::size_t count = 0;  // bytes of `block` that arrived
  Clock::time_point deadline;
};

enum class Outcome { GoOn, End };

// What became of one receive on a connection that was ready.
enum class Read { Waiting, Whole, Dropped, Reset };

// One receive call, which does not wait: the connection was ready. The request is whole at its
// terminator or its 255th byte, or when the client ended its side after sending some of it.
Read ReceiveSome(Incoming& incoming) {
  const std::span<unsigned char> rest(incoming.block.data() + incoming.count,
                                      incoming.block.size() - incoming.count);
  auto received = incoming.socket->Receive(rest);
  if (!received) return incoming.count == 0 ? Read::Dropped : Read::Reset;
  if (received.value() == 0) return incoming.count == 0 ? Read::Dropped : Read::Whole;
  const auto piece = rest.first(std::min(received.value(), rest.size()));
  incoming.count += piece.size();
  const bool terminated =
      std::find(piece.begin(), piece.end(), static_cast<unsigned char>(0)) != piece.end();
  return terminated || incoming.count == incoming.block.size() ? Read::Whole : Read::Waiting;
}

// Answers a whole request; the SMS service sends synchronously, one message at a time.
Outcome Serve(Incoming& incoming, platform::SmsService& sms, const RelayServerOptions& options) {
  const std::string text =
      ReadBlockText(std::span<const unsigned char>(incoming.block.data(), incoming.count));
  const RelayRequest parsed = ParseRelayRequest(text);
  if (parsed.malformed) {
    SendAnswer(*incoming.socket, kAnswerMalformed);
    return Outcome::GoOn;
  }
  if (parsed.stop) {
    SendAnswer(*incoming.socket, kAnswerExiting);
    return Outcome::End;
  }
  SendAnswer(*incoming.socket, SendTextSms(sms, options.codePage, /*statusReport=*/true,
                                           parsed.number, parsed.message));
  return Outcome::GoOn;
}

// The listening socket's life: connections are read side by side, each within its own time limit,
// and served one at a time in the order their requests became whole. Connections close when
// their holders go, before the listening socket.
Outcome ServeConnections(platform::SocketService& sockets, platform::TcpSocket& listener,
                         platform::SmsService& sms, RelayServerErrorSink& errors,
                         const RelayServerOptions& options) {
  std::vector<Incoming> incoming;
  for (;;) {
    const Clock::time_point now = options.now();
    std::vector<platform::TcpSocket*> waited;
    const bool accepting = incoming.size() < options.maxConnections;
    if (accepting) waited.push_back(&listener);
    for (Incoming& each : incoming) waited.push_back(each.socket.get());
    std::optional<std::chrono::milliseconds> timeout;
    for (const Incoming& each : incoming) {
      const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(each.deadline - now),
                                 std::chrono::milliseconds(0));
      if (!timeout || left < *timeout) timeout = left;
    }
    auto ready = sockets.WaitForReadable(waited, timeout);
    if (!ready) {
      errors.ShowError(kAcceptFailed, ready.error());
      return Outcome::End;
    }

    std::vector<std::size_t> whole;  // positions in `incoming`, in the order they became whole
    std::vector<std::size_t> gone;
    for (const std::size_t position : ready.value()) {
      if (accepting && position == 0) continue;  // accepted below, after the reads
      const std::size_t index = position - (accepting ? 1 : 0);
      switch (ReceiveSome(incoming[index])) {
        case Read::Waiting:
          break;
        case Read::Whole:
          whole.push_back(index);
          break;
        case Read::Reset:
          // The rest of its request is lost; it is told so if it still can be.
          SendAnswer(*incoming[index].socket, kAnswerNoData);
          gone.push_back(index);
          break;
        case Read::Dropped:
          // Nothing arrived: a port probe, a client that gave up. It neither holds nor ends the
          // server.
          gone.push_back(index);
          break;
      }
    }
    for (const std::size_t index : whole) {
      if (Serve(incoming[index], sms, options) == Outcome::End) return Outcome::End;
      gone.push_back(index);
    }
    std::sort(gone.rbegin(), gone.rend());
    for (const std::size_t index : gone) {
      incoming.erase(incoming.begin() + static_cast<std::ptrdiff_t>(index));
    }

    if (accepting && !ready.value().empty() && ready.value().front() == 0) {
      auto connection = listener.Accept();
      if (!connection) {
        errors.ShowError(kAcceptFailed, connection.error());
        return Outcome::End;
      }
      Incoming fresh;
      fresh.socket = std::move(connection.value());
      fresh.deadline = options.now() + options.requestTimeLimit;
      incoming.push_back(std::move(fresh));
    }

    // Requests cut by their time limit are dropped unanswered: no send, no stop. What arrived in
    // time (while a message was being sent, say) was read above first.
    const Clock::time_point after = options.now();
    std::erase_if(incoming, [&](const Incoming& each) { return each.deadline <= after; });
  }
}

}  // namespace

int RunRelayServer(platform::SocketService& sockets, platform::SmsService& sms,
                   RelayServerErrorSink& errors, const RelayServerOptions& options) {
  if (auto started = sockets.Start(); !started) {
    errors.ShowError(kInitializeWinsockFailed, started.error());
    return 1;
  }
  {
    auto listener = sockets.CreateTcpSocket();
    if (!listener) {
      errors.ShowError(kCreateSocketFailed, listener.error());
    } else if (auto bound = listener.value()->Bind(options.listenAddress, RELAY_PORT); !bound) {
      errors.ShowError(kBindSocketFailed, bound.error());
    } else if (auto listening = listener.value()->Listen(kRelayBacklog); !listening) {
      errors.ShowError(kListenSocketFailed, listening.error());
    } else {
      ServeConnections(sockets, *listener.value(), sms, errors, options);
    }
    // The listening socket closes here, before the socket service is cleaned up.
  }
  sockets.Cleanup();
  return 1;
}

}  // namespace telmira
