// Platform layer: TCP over IPv4 with blocking sockets (portable interface, no system header).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace telmira::platform {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};  // in network order: 127.0.0.1 is {127, 0, 0, 1}
  bool operator==(const Ipv4Address&) const = default;
};

// 0.0.0.0: every local IPv4 address of the machine.
inline constexpr Ipv4Address kAnyIpv4Address{};

// Dotted decimal only ("192.168.55.101"): four numbers 0..255 of one to three decimal digits. No
// host names, no shortened or octal forms.
inline std::optional<Ipv4Address> ParseIpv4Address(std::string_view text) {
  Ipv4Address address;
  std::size_t pos = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    address.octets[part] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

inline std::string FormatIpv4Address(const Ipv4Address& address) {
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text.push_back('.');
    text += std::to_string(address.octets[i]);
  }
  return text;
}

// The code of the SysError that a receive gives when its time limit has passed (negative, so that
// it is no system's error number).
inline constexpr int kReceiveTimedOut = -1;

// One blocking TCP socket. Destroying it closes it. No time-out is set on any call unless
// LimitReceiveTime asks for one: each waits until it completes or fails.
class TcpSocket {
 public:
  virtual ~TcpSocket() = default;

  // Binds to a local address and port. Address reuse is allowed, so that a server started again
  // right after the previous one ended can bind past the closed connections' TIME_WAIT.
  virtual Status Bind(const Ipv4Address& address, std::uint16_t port) = 0;
  virtual Status Listen(int backlog) = 0;
  // Accepts one connection without asking for the peer's address.
  virtual Result<std::unique_ptr<TcpSocket>> Accept() = 0;

  virtual Status Connect(const Ipv4Address& address, std::uint16_t port) = 0;

  // One send call: gives the number of bytes taken. A peer that has gone away is an error, never
  // a signal that ends the process.
  virtual Result<std::size_t> Send(std::span<const unsigned char> data) = 0;
  // One receive call of at most data.size() bytes: gives the number received, 0 when the peer
  // closed without sending.
  virtual Result<std::size_t> Receive(std::span<unsigned char> data) = 0;

  // From now on, every receive together may wait at most `total`: one that finds nothing once the
  // time has passed fails with kReceiveTimedOut. Bytes that are already there are still received.
  virtual void LimitReceiveTime(std::chrono::milliseconds total) = 0;
};

// The socket service of the system (Winsock on Windows, where it must be started and cleaned up
// around its use; plain POSIX sockets elsewhere, where both steps do nothing).
class SocketService {
 public:
  virtual ~SocketService() = default;
  virtual Status Start() = 0;
  virtual void Cleanup() = 0;
  // An IPv4 stream socket for TCP.
  virtual Result<std::unique_ptr<TcpSocket>> CreateTcpSocket() = 0;

  // Waits until one of `sockets` can be taken from without waiting: a listening socket holds a
  // connection to accept; a connection has bytes, its peer's end or an error to receive. Waits at
  // most `timeout` (without limit when unset). Gives the positions in `sockets` of those that are
  // ready, none when the time passed first. Every socket must come from this service.
  virtual Result<std::vector<std::size_t>> WaitForReadable(
      std::span<TcpSocket* const> sockets, std::optional<std::chrono::milliseconds> timeout) = 0;
};

SocketService& SystemSocketService();

}  // namespace telmira::platform
