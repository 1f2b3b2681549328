// Test helper: a network of the test process's own, so that relay servers and clients of other
// test runs on the machine never meet this test's on the relay's fixed port 27020.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace telmira::testing {

// Where it may (as root), the test process takes a network of its own with only its loopback;
// every process it starts afterwards inherits it (a Wine program too, as long as its wineserver
// starts afterwards). Elsewhere the shared network is used, and CTest's lock keeps this run's
// tests apart. True when the process has a network of its own.
inline bool EnterPrivateNetwork() {
  static const bool entered = [] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) ::close(fd);
    return up;
  }();
  return entered;
}

}  // namespace telmira::testing
