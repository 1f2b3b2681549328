// Platform layer, Win32: TCP over IPv4 with blocking Winsock 2 sockets. Only socket calls live
// here.
#include "platform/tcp.h"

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
    const int length = static_cast<int>(data.size() < kMaxCall ? data.size() : kMaxCall);
    const int received = ::recv(socket_, reinterpret_cast<char*>(data.data()), length, 0);
    if (received == SOCKET_ERROR) return LastSocketError();
    return static_cast<std::size_t>(received);
  }

 private:
  SOCKET socket_;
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
};

}  // namespace

SocketService& SystemSocketService() {
  static WinsockService service;
  return service;
}

}  // namespace telmira::platform
