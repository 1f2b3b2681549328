// Platform layer, POSIX: waiting for a library's socket to be readable. Only poll lives here.
#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace telmira::platform {

Result<bool> WaitReadable(std::intptr_t socket, std::uint32_t milliseconds) {
  pollfd fd{};
  fd.fd = static_cast<int>(socket);
  fd.events = POLLIN;
  const int ready = ::poll(&fd, 1, static_cast<int>(milliseconds));
  if (ready < 0) {
    if (errno == EINTR) return false;
    return SysError{errno, std::strerror(errno)};
  }
  return ready > 0;
}

}  // namespace telmira::platform
