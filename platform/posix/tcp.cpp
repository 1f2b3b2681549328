// Platform layer, POSIX: TCP over IPv4 with blocking BSD sockets. Only socket calls live here.
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace telmira::platform {
namespace {

SysError LastError() { return SysError{errno, std::strerror(errno)}; }

sockaddr_in ToSockaddr(const Ipv4Address& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr.s_addr, address.octets.data(), 4);  // octets are in network order
  return sa;
}

class PosixTcpSocket final : public TcpSocket {
 public:
  explicit PosixTcpSocket(int fd) : fd_(fd) {}
  ~PosixTcpSocket() override {
    // Ignore errors: the descriptor is released either way and nobody could act on them.
    ::close(fd_);
  }
  PosixTcpSocket(const PosixTcpSocket&) = delete;
  PosixTcpSocket& operator=(const PosixTcpSocket&) = delete;

  Status Bind(const Ipv4Address& address, std::uint16_t port) override {
    // A closed connection keeps the port in TIME_WAIT; without address reuse the next listening
    // socket could not bind for minutes. A socket still listening on the port keeps it taken.
    int on = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return LastError();
    const sockaddr_in sa = ToSockaddr(address, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return LastError();
    return Ok();
  }

  Status Listen(int backlog) override {
    if (::listen(fd_, backlog) != 0) return LastError();
    return Ok();
  }

  Result<std::unique_ptr<TcpSocket>> Accept() override {
    for (;;) {
      // Close-on-exec: a program run for a message must not inherit the relay's sockets.
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::unique_ptr<TcpSocket>(std::make_unique<PosixTcpSocket>(fd));
      if (errno != EINTR) return LastError();
    }
  }

  Status Connect(const Ipv4Address& address, std::uint16_t port) override {
    const sockaddr_in sa = ToSockaddr(address, port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return Ok();
    if (errno != EINTR) return LastError();
    // An interrupted connect goes on in the background; wait for its outcome instead of retrying.
    for (;;) {
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(fd_, &writable);
      const int ready = ::select(fd_ + 1, nullptr, &writable, nullptr, nullptr);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return LastError();
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return LastError();
    if (error != 0) return SysError{error, std::strerror(error)};
    return Ok();
  }

  Result<std::size_t> Send(std::span<const unsigned char> data) override {
    for (;;) {
      // MSG_NOSIGNAL: a client that has gone away gives EPIPE here instead of SIGPIPE.
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent >= 0) return static_cast<std::size_t>(sent);
      if (errno != EINTR) return LastError();
    }
  }

  Result<std::size_t> Receive(std::span<unsigned char> data) override {
    if (deadline_) {
      if (auto ready = WaitUntilReadable(); !ready) return ready.error();
    }
    for (;;) {
      const ssize_t received = ::recv(fd_, data.data(), data.size(), 0);
      if (received >= 0) return static_cast<std::size_t>(received);
      if (errno != EINTR) return LastError();
    }
  }

  void LimitReceiveTime(std::chrono::milliseconds total) override {
    deadline_ = std::chrono::steady_clock::now() + total;
  }

 private:
  // Waits for data (or the peer's end, or an error: recv then tells which) until the deadline.
  Status WaitUntilReadable() {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      const int timeoutMs =
          left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 0x7fffffff));
      pollfd entry{fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, timeoutMs);
      if (ready > 0) return Ok();
      if (ready == 0) {
        if (timeoutMs == 0) return SysError{kReceiveTimedOut, "no data within the time limit"};
        continue;  // woke early: wait out the rest
      }
      if (errno != EINTR) return LastError();
    }
  }

  int fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;

 public:
  int fd() const { return fd_; }
};

class PosixSocketService final : public SocketService {
 public:
  Status Start() override { return Ok(); }
  void Cleanup() override {}
  Result<std::unique_ptr<TcpSocket>> CreateTcpSocket() override {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return LastError();
    return std::unique_ptr<TcpSocket>(std::make_unique<PosixTcpSocket>(fd));
  }

  Result<std::vector<std::size_t>> WaitForReadable(
      std::span<TcpSocket* const> sockets,
      std::optional<std::chrono::milliseconds> timeout) override {
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (TcpSocket* socket : sockets) {
      entries.push_back(pollfd{static_cast<PosixTcpSocket*>(socket)->fd(), POLLIN, 0});
    }
    const int timeoutMs =
        !timeout ? -1 : static_cast<int>(std::clamp<long long>(timeout->count(), 0, 0x7fffffff));
    const int ready = ::poll(entries.data(), entries.size(), timeoutMs);
    std::vector<std::size_t> readable;
    if (ready < 0) {
      // Interrupted: nothing is ready yet, and the caller waits again with what is left.
      if (errno == EINTR) return readable;
      return LastError();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].revents != 0) readable.push_back(i);
    }
    return readable;
  }
};

}  // namespace

SocketService& SystemSocketService() {
  static PosixSocketService service;
  return service;
}

}  // namespace telmira::platform
