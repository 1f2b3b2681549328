// Helpers of the relay's end-to-end tests: the listening socket on RELAY_PORT as the kernel lists
// it, a raw client of the test's own, and the blocks and spool lines the tests compare.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay/RelayProtocol.h"

namespace telmira::testing {

using namespace std::chrono_literals;

inline constexpr auto kDeadline = 20s;

struct Listener {
  unsigned long inode = 0;
  std::string localAddress;  // as /proc/net/tcp writes it: "00000000" is 0.0.0.0
};

// The socket listening on RELAY_PORT, as the kernel lists it.
inline std::optional<Listener> FindListener() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && local.size() == 13 && local.substr(9) == "698C") {  // 27020 = 0x698C
      return Listener{inode, local.substr(0, 8)};
    }
  }
  return std::nullopt;
}

// Waits until a listening socket other than `previous` is on the port: the server has started.
inline Listener WaitForListener(std::optional<unsigned long> previous = std::nullopt) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    const auto listener = FindListener();
    if (listener && (!previous || listener->inode != *previous)) return *listener;
    std::this_thread::sleep_for(2ms);
  }
  ADD_FAILURE() << "nothing began listening on port 27020";
  return {};
}

// Waits until nothing listens on the port any more (a run of another build on this machine may
// hold it for a moment); true when it is free.
inline bool WaitForFreePort() {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (FindListener()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline bool WaitForFile(const std::filesystem::path& path) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A client socket of the test's own, for what smscntr never does.
class RawClient {
 public:
  RawClient() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connect() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(RELAY_PORT);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes; nothing when the connection was reset.
  std::optional<std::string> ReadToEnd() {
    std::string all;
    char buffer[1024];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) return std::nullopt;
      if (n == 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Closes with a reset instead of an orderly close.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A listening socket of the test's own on RELAY_PORT, so that the port is taken for a relay server
// that starts meanwhile. Address reuse, so that TIME_WAIT connections of earlier tests do not stop
// it; as long as it listens, the port stays taken all the same.
class PortHolder {
 public:
  PortHolder() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(RELAY_PORT);
    listening_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

inline std::string Block(const std::string& text) {
  std::string block = text;
  block.resize(RELAY_BLOCK_SIZE, '\0');
  return block;
}

// The spool line of one message, up to its time stamp.
inline std::string SpoolLine(const std::string& number, const std::string& text) {
  return "{\"number\":\"" + number + "\",\"text\":\"" + text +
         "\",\"status_report\":true,\"time\":\"";
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace telmira::testing
