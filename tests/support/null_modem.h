// Test helper: two pseudo-terminals joined like a null-modem cable. What a program writes to one
// end (a slave device) is read from the other, byte for byte, in both directions, so that two
// serial ports of the program under test talk to each other, natively or under Wine (a COM port
// linked to each end).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/pty_pair.h"

namespace telmira::testing {

class NullModem {
 public:
  NullModem() {
    // Each end stays open here too, in raw mode: a master whose slave nobody holds reports a
    // hang-up on every poll, and a fresh terminal would echo the relayed bytes back.
    for (PtyPair* pty : {&a_, &b_}) {
      const int slave = open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios mode{};
      if (slave < 0 || tcgetattr(slave, &mode) != 0) throw std::runtime_error("no terminal");
      cfmakeraw(&mode);
      tcsetattr(slave, TCSANOW, &mode);
      (pty == &a_ ? heldA_ : heldB_) = slave;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    relay_ = std::thread([this] { Relay(); });
  }
  ~NullModem() {
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
    relay_.join();
    for (int fd : {wake_[0], wake_[1], heldA_, heldB_}) close(fd);
  }
  NullModem(const NullModem&) = delete;
  NullModem& operator=(const NullModem&) = delete;

  const std::string& endA() const { return a_.slavePath(); }
  const std::string& endB() const { return b_.slavePath(); }

 private:
  void Relay() {
    for (;;) {
      pollfd fds[3] = {{a_.master(), POLLIN, 0}, {b_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents != 0) return;
      if (fds[0].revents & POLLIN) Copy(a_.master(), b_);
      if (fds[1].revents & POLLIN) Copy(b_.master(), a_);
    }
  }
  static void Copy(int from, PtyPair& to) {
    char buffer[4096];
    const ssize_t n = read(from, buffer, sizeof buffer);
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = write(to.master(), buffer + done, static_cast<std::size_t>(n - done));
      if (written <= 0) return;  // the other end is gone: the bytes are lost, as on a cut cable
      done += written;
    }
  }

  PtyPair a_, b_;
  int heldA_ = -1, heldB_ = -1;
  int wake_[2] = {-1, -1};
  std::thread relay_;
};

}  // namespace telmira::testing
