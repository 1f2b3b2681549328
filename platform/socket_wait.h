// Platform layer: waiting for a socket that a library opened (portable interface, no system
// header).
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace telmira::platform {

// Waits until `socket` (a descriptor or SOCKET value) has something to read or `milliseconds` pass;
// true when it has. An interrupted wait counts as a time-out.
Result<bool> WaitReadable(std::intptr_t socket, std::uint32_t milliseconds);

}  // namespace telmira::platform
