// Reading one relay block from a connection, whole, however the network cuts it into pieces.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"
#include "platform/tcp.h"
#include "relay/RelayProtocol.h"

namespace telmira {

// How the reading of a block ended.
enum class BlockEnd {
  Whole,     // 255 bytes, or a byte 0 (the text's terminator) arrived
  Closed,    // the peer ended the connection first
  TimedOut,  // the socket's receive time limit passed first
  Failed,    // a receive failed (a reset connection, for instance)
};

struct BlockRead {
  BlockEnd end = BlockEnd::Whole;
  std::size_t count = 0;     // the bytes that arrived, in `block` from its start
  std::string text;          // those bytes up to the first byte 0 (all of them when none is 0)
  platform::SysError error;  // for TimedOut and Failed
};

// Receives into `block` until all 255 bytes or a byte 0 have arrived or the connection ends. The
// sender sends the whole block in one call, but TCP may hand it over in pieces. Bytes after a
// byte 0 that arrived in the same piece stay in `block` and are not part of the text; nothing
// past the block's 255 bytes is ever read. Time limits are the socket's (LimitReceiveTime).
BlockRead ReadRelayBlock(platform::TcpSocket& socket, RelayBlock& block);

}  // namespace telmira
