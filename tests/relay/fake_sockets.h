// A scripted socket service for the relay's server and client logic: every call is logged, and each
// step can be made to fail.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tcp.h"

namespace telmira::testing {

inline platform::SysError FakeError() { return platform::SysError{99, "injected failure"}; }

// What one socket (a listening one, the accepted connection or a client) does when called.
struct SocketScript {
  bool failBind = false;
  bool failListen = false;
  bool failAccept = false;
  bool failConnect = false;
  bool failSend = false;
  std::optional<std::size_t> shortSend;  // Send takes only this many bytes
  // What the first Receive gives: these bytes, or a failure when unset.
  std::optional<std::vector<unsigned char>> received = std::vector<unsigned char>{};
  // What the following Receive calls give, one piece each: bytes, or a failure when unset. After
  // the last, the peer has closed (0 bytes). A piece larger than the caller's buffer is handed
  // over in several calls.
  std::deque<std::optional<std::vector<unsigned char>>> later;
  // What an exhausted script ends with instead of the peer's close: the time limit passes (the
  // connection never becomes readable again).
  bool timeOutAtEnd = false;
};

struct FakeNetwork {
  bool failStart = false;
  bool failCreate = false;
  // Scripts of the sockets created, then of the connections accepted, in order of use.
  std::deque<SocketScript> created;
  std::deque<SocketScript> accepted;

  std::vector<std::string> log;                  // "start", "create", "bind 0.0.0.0:27020", ...
  std::vector<std::vector<unsigned char>> sent;  // every block handed to Send
  std::vector<std::size_t> receiveSizes;         // the buffer size of every Receive
  std::vector<long long> receiveLimits;          // every LimitReceiveTime, in milliseconds
  int openSockets = 0;
  // Virtual time: a WaitForReadable that finds nothing ready lets its whole timeout pass.
  std::chrono::steady_clock::time_point now{};
  std::vector<long long> sentAtMs;  // the virtual time of every Send
  long long NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  }
};

class FakeSocket final : public platform::TcpSocket {
 public:
  FakeSocket(FakeNetwork& net, SocketScript script, std::string name)
      : net_(net), script_(std::move(script)), name_(std::move(name)) {
    ++net_.openSockets;
  }
  ~FakeSocket() override {
    --net_.openSockets;
    net_.log.push_back("close " + name_);
  }

  platform::Status Bind(const platform::Ipv4Address& address, std::uint16_t port) override {
    net_.log.push_back("bind " + platform::FormatIpv4Address(address) + ":" + std::to_string(port));
    if (script_.failBind) return FakeError();
    return platform::Ok();
  }
  platform::Status Listen(int backlog) override {
    listening_ = true;
    net_.log.push_back("listen " + std::to_string(backlog));
    if (script_.failListen) return FakeError();
    return platform::Ok();
  }
  platform::Result<std::unique_ptr<platform::TcpSocket>> Accept() override {
    net_.log.push_back("accept");
    if (script_.failAccept || net_.accepted.empty()) return FakeError();
    SocketScript connection = net_.accepted.front();
    net_.accepted.pop_front();
    return std::unique_ptr<platform::TcpSocket>(
        std::make_unique<FakeSocket>(net_, std::move(connection), "connection"));
  }
  platform::Status Connect(const platform::Ipv4Address& address, std::uint16_t port) override {
    net_.log.push_back("connect " + platform::FormatIpv4Address(address) + ":" +
                       std::to_string(port));
    if (script_.failConnect) return FakeError();
    return platform::Ok();
  }
  platform::Result<std::size_t> Send(std::span<const unsigned char> data) override {
    net_.log.push_back("send " + name_);
    net_.sent.emplace_back(data.begin(), data.end());
    net_.sentAtMs.push_back(net_.NowMs());
    if (script_.failSend) return FakeError();
    return script_.shortSend.value_or(data.size());
  }
  platform::Result<std::size_t> Receive(std::span<unsigned char> data) override {
    net_.log.push_back("receive " + name_);
    net_.receiveSizes.push_back(data.size());
    if (!firstDone_) {
      firstDone_ = true;
      if (!script_.received) return FakeError();
      pending_ = *script_.received;  // empty: nothing arrives before what `later` says
    }
    if (pending_.empty()) {
      if (script_.later.empty()) {
        if (script_.timeOutAtEnd) {
          return platform::SysError{platform::kReceiveTimedOut, "no data within the time limit"};
        }
        return std::size_t{0};
      }
      auto piece = std::move(script_.later.front());
      script_.later.pop_front();
      if (!piece) return FakeError();
      pending_ = std::move(*piece);
    }
    const std::size_t n = std::min(data.size(), pending_.size());
    std::copy_n(pending_.begin(), n, data.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  void LimitReceiveTime(std::chrono::milliseconds total) override {
    net_.log.push_back("limit " + name_);
    net_.receiveLimits.push_back(total.count());
  }

  // Whether a receive (or, listening, an accept) would not wait: the script has a piece, a failure
  // or the peer's close left, and not only the time limit.
  bool Ready() const {
    if (listening_) return script_.failAccept || !net_.accepted.empty();
    if (!firstDone_) {
      if (!script_.received || !script_.received->empty()) return true;
    } else if (!pending_.empty()) {
      return true;
    }
    return !script_.later.empty() || !script_.timeOutAtEnd;
  }

 private:
  FakeNetwork& net_;
  SocketScript script_;
  std::string name_;
  bool firstDone_ = false;
  bool listening_ = false;
  std::vector<unsigned char> pending_;  // the rest of the piece being handed over
};

class FakeSocketService final : public platform::SocketService {
 public:
  explicit FakeSocketService(FakeNetwork& net) : net_(net) {}
  platform::Status Start() override {
    net_.log.push_back("start");
    if (net_.failStart) return FakeError();
    return platform::Ok();
  }
  void Cleanup() override { net_.log.push_back("cleanup"); }
  platform::Result<std::unique_ptr<platform::TcpSocket>> CreateTcpSocket() override {
    net_.log.push_back("create");
    if (net_.failCreate) return FakeError();
    SocketScript script;
    if (!net_.created.empty()) {
      script = net_.created.front();
      net_.created.pop_front();
    }
    return std::unique_ptr<platform::TcpSocket>(
        std::make_unique<FakeSocket>(net_, std::move(script), "socket"));
  }
  platform::Result<std::vector<std::size_t>> WaitForReadable(
      std::span<platform::TcpSocket* const> sockets,
      std::optional<std::chrono::milliseconds> timeout) override {
    net_.log.push_back("wait");
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (static_cast<FakeSocket*>(sockets[i])->Ready()) ready.push_back(i);
    }
    if (ready.empty()) {
      // Nothing will ever arrive in a script: without a timeout the wait would never end.
      if (!timeout) return FakeError();
      net_.now += *timeout;
    }
    return ready;
  }

 private:
  FakeNetwork& net_;
};

// A socket script with one of its failures switched on.
inline SocketScript Failing(bool SocketScript::*failure) {
  SocketScript script;
  script.*failure = true;
  return script;
}

inline std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace telmira::testing
