// Platform layer, Win32: TCP over IPv4 with blocking Winsock 2 sockets. Only socket calls live
// here.
#include "platform/tcp.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

SysError LastSocketError() { return win32::ErrorFromCode(static_cast<DWORD>(::WSAGetLastError())); }

sockaddr_in ToSockaddr(const Ipv4Address& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr.s_addr, address.octets.data(), 4);  // octets are in network order
  return sa;
}

// Winsock takes lengths as int: a larger buffer is handled in calls of at most this many bytes.
constexpr std::size_t kMaxCall = 0x7fffffff;

class WinsockTcpSocket final : public TcpSocket {
 public:
  explicit WinsockTcpSocket(SOCKET socket) : socket_(socket) {}
  ~WinsockTcpSocket() override {
    // Ignore errors: the socket is released either way and nobody could act on them.
    ::closesocket(socket_);
  }
  WinsockTcpSocket(const WinsockTcpSocket&) = delete;
  WinsockTcpSocket& operator=(const WinsockTcpSocket&) = delete;

  Status Bind(const Ipv4Address& address, std::uint16_t port) override {
    // Winsock's SO_REUSEADDR would let a second server take a port that is in use; Windows rebinds
    // past TIME_WAIT without it. SO_EXCLUSIVEADDRUSE keeps the port ours while we listen.
    BOOL on = TRUE;
    if (::setsockopt(socket_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0) {
      return LastSocketError();
    }
    const sockaddr_in sa = ToSockaddr(address, port);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      return LastSocketError();
    }
    return Ok();
  }

  Status Listen(int backlog) override {
    if (::listen(socket_, backlog) != 0) return LastSocketError();
    return Ok();
  }

  Result<std::unique_ptr<TcpSocket>> Accept() override {
    const SOCKET accepted = ::accept(socket_, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) return LastSocketError();
    return std::unique_ptr<TcpSocket>(std::make_unique<WinsockTcpSocket>(accepted));
  }

  Status Connect(const Ipv4Address& address, std::uint16_t port) override {
    const sockaddr_in sa = ToSockaddr(address, port);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      return LastSocketError();
    }
    return Ok();
  }

  Result<std::size_t> Send(std::span<const unsigned char> data) override {
    const int length = static_cast<int>(data.size() < kMaxCall ? data.size() : kMaxCall);
    const int sent = ::send(socket_, reinterpret_cast<const char*>(data.data()), length, 0);
    if (sent == SOCKET_ERROR) return LastSocketError();
    return static_cast<std::size_t>(sent);
  }

  Result<std::size_t> Receive(std::span<unsigned char> data) override {
    if (limited_) {
      if (auto armed = ArmReceiveTimeout(); !armed) return armed.error();
    }
    const int length = static_cast<int>(data.size() < kMaxCall ? data.size() : kMaxCall);
    const int received = ::recv(socket_, reinterpret_cast<char*>(data.data()), length, 0);
    if (received == SOCKET_ERROR) {
      if (limited_ && ::WSAGetLastError() == WSAETIMEDOUT) {
        return SysError{kReceiveTimedOut, "no data within the time limit"};
      }
      return LastSocketError();
    }
    return static_cast<std::size_t>(received);
  }

  void LimitReceiveTime(std::chrono::milliseconds total) override {
    limited_ = true;
    start_ = ::GetTickCount();
    totalMs_ =
        total.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(total.count(), 0x7fffffff));
  }

 private:
  // The receive waits at most what is left of the time limit: the socket's receive time-out, set
  // before each call. (A select before the receive would do as well on Windows, but under Wine a
  // reset connection then reads as an orderly end; the relay server's WaitForReadable has that
  // limit under Wine: a request reset part-way reads there as one its client ended.) A time-out of
  // 0 means none, so at least 1 ms is set: bytes that are there already are still received.
  // GetTickCount wraps after 49 days; the unsigned difference stays right across the wrap.
  Status ArmReceiveTimeout() {
    const DWORD elapsed = ::GetTickCount() - start_;
    const DWORD leftMs = elapsed >= totalMs_ ? 1 : std::max<DWORD>(totalMs_ - elapsed, 1);
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&leftMs),
                     sizeof leftMs) != 0) {
      return LastSocketError();
    }
    return Ok();
  }

  SOCKET socket_;

 public:
  SOCKET socket() const { return socket_; }

 private:
  bool limited_ = false;
  DWORD start_ = 0;
  DWORD totalMs_ = 0;
};

class WinsockService final : public SocketService {
 public:
  Status Start() override {
    WSADATA data;
    // WSAStartup reports its failure as its result, not through WSAGetLastError.
    const int result = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) return win32::ErrorFromCode(static_cast<DWORD>(result));
    return Ok();
  }
  void Cleanup() override { ::WSACleanup(); }
  Result<std::unique_ptr<TcpSocket>> CreateTcpSocket() override {
    const SOCKET created = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (created == INVALID_SOCKET) return LastSocketError();
    return std::unique_ptr<TcpSocket>(std::make_unique<WinsockTcpSocket>(created));
  }

  Result<std::vector<std::size_t>> WaitForReadable(
      std::span<TcpSocket* const> sockets,
      std::optional<std::chrono::milliseconds> timeout) override {
    // An fd_set holds FD_SETSIZE sockets (64); the relay server never waits on more. Under Wine a
    // connection reset after select reads as an orderly end (Windows gives WSAECONNRESET).
    if (sockets.size() > FD_SETSIZE) return SysError{WSAEINVAL, "too many sockets to wait on"};
    fd_set readable;
    FD_ZERO(&readable);
    for (TcpSocket* socket : sockets) {
      FD_SET(static_cast<WinsockTcpSocket*>(socket)->socket(), &readable);
    }
    timeval limit{};
    if (timeout) {
      const long long ms = std::clamp<long long>(timeout->count(), 0, 0x7fffffff);
      limit.tv_sec = static_cast<long>(ms / 1000);
      limit.tv_usec = static_cast<long>((ms % 1000) * 1000);
    }
    // The first argument is ignored by Winsock.
    const int ready = ::select(0, &readable, nullptr, nullptr, timeout ? &limit : nullptr);
    if (ready == SOCKET_ERROR) return LastSocketError();
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (FD_ISSET(static_cast<WinsockTcpSocket*>(sockets[i])->socket(), &readable)) {
        found.push_back(i);
      }
    }
    return found;
  }
};

}  // namespace

SocketService& SystemSocketService() {
  static WinsockService service;
  return service;
}

}  // namespace telmira::platform
