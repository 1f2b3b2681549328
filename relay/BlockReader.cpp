#include "relay/BlockReader.h"

#include <algorithm>
#include <span>

namespace telmira {

BlockRead ReadRelayBlock(platform::TcpSocket& socket, RelayBlock& block) {
  BlockRead read;
  bool terminated = false;
  while (read.count < block.size() && !terminated) {
    const std::span<unsigned char> rest(block.data() + read.count, block.size() - read.count);
    auto received = socket.Receive(rest);
    if (!received) {
      read.end = received.error().code == platform::kReceiveTimedOut ? BlockEnd::TimedOut
                                                                     : BlockEnd::Failed;
      read.error = received.error();
      break;
    }
    if (received.value() == 0) {
      read.end = BlockEnd::Closed;
      break;
    }
    const auto piece = rest.first(std::min(received.value(), rest.size()));
    terminated =
        std::find(piece.begin(), piece.end(), static_cast<unsigned char>(0)) != piece.end();
    read.count += piece.size();
  }
  read.text = ReadBlockText(std::span<const unsigned char>(block.data(), read.count));
  return read;
}

}  // namespace telmira
