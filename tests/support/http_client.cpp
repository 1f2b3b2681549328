// The tests' HTTP client on POSIX sockets.
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace telmira::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Sends HTTP requests to a port on the loopback address and reads the answers into status, headers
// and body. Exchange builds the request text, SendRaw writes it and ReadAnswer takes the reply
// apart, with ReadSome doing each wait and read against a deadline. Bytes that arrive beyond one
// answer stay with the connection and begin the next, so a connection can carry several exchanges
// in turn. Failures show in return values: status 0, false or the closed flag.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads what is there within the time left; false at the end of the connection or the deadline.
bool ReadSome(int fd, std::string& into, Clock::time_point until, bool& closed) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  // An interrupted wait counts as progress, so the caller's loop tries again and the deadline is
  // checked anew.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0 && errno == EINTR) return true;
  // An orderly end (0) and a receive error such as a reset both count as closed. A timeout returns
  // false with `closed` untouched, which is how callers tell the two apart.
  if (n <= 0) {
    closed = true;
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// The name must be given in lower case, as the map's keys are. A missing header gives a shared
// empty string, so the reference is valid in either case.
const std::string& HttpAnswer::Header(const std::string& lowerName) const {
  static const std::string none;
  const auto it = headers.find(lowerName);
  return it == headers.end() ? none : it->second;
}

// A failed socket or connect leaves fd_ at -1, which connected() reports.
HttpConnection::HttpConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::SendRaw(const std::string& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

HttpAnswer HttpConnection::ReadAnswer(std::chrono::milliseconds deadline) {
  HttpAnswer answer;
  if (fd_ < 0) return answer;
  const auto until = Clock::now() + deadline;
  // Parsing starts with what the previous call left over, before anything is read from the socket.
  std::string& data = pending_;
  std::size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadSome(fd_, data, until, answer.closed)) {
      // Part of a head is useless once the connection has ended. After a mere timeout it is kept,
      // so a later call can go on with it.
      if (answer.closed) data.clear();
      return answer;
    }
  }
  const std::string head = data.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  const std::size_t space = statusLine.find(' ');
  if (space == std::string::npos) return answer;
  // In "HTTP/1.1 200 OK" the first space is at 8; atoi reads from 9 and stops after 200.
  answer.status = std::atoi(statusLine.c_str() + space + 1);
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // When a header is repeated, the last value replaces the earlier ones.
    answer.headers[Lower(line.substr(0, colon))] = value;
  }
  data.erase(0, headEnd + 4);
  const std::string& length = answer.Header("content-length");
  if (!length.empty()) {
    const std::size_t want = std::stoul(length);
    // If the deadline or the end of the connection comes first, the body is shorter than
    // announced.
    while (data.size() < want && ReadSome(fd_, data, until, answer.closed)) {
    }
    answer.body = data.substr(0, want);
    data.erase(0, std::min(want, data.size()));
  } else {
    // With no length given, the body is whatever arrives until the server closes or the deadline
    // passes.
    while (ReadSome(fd_, data, until, answer.closed)) {
    }
    answer.body = std::move(data);
    data.clear();
  }
  // The server's announcement alone is not enough: `closed` becomes true only if the end is really
  // seen, with a fresh wait of up to `deadline`.
  if (Lower(answer.Header("connection")) == "close") answer.closed = WaitClosed(deadline);
  return answer;
}

// Bytes that still arrive during the wait are thrown away, so they cannot be read as an answer
// later.
bool HttpConnection::WaitClosed(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  bool closed = false;
  std::string ignored;
  while (!closed && ReadSome(fd_, ignored, until, closed)) {
  }
  return closed;
}

HttpAnswer HttpConnection::Exchange(const std::string& method, const std::string& target,
                                    const std::vector<std::string>& headers,
                                    const std::string& body) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  // These methods announce a length even for an empty body, as "Content-Length: 0".
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  if (!SendRaw(request)) return {};
  return ReadAnswer();
}

HttpAnswer HttpRequest(int port, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers, const std::string& body) {
  HttpConnection connection(port);
  std::vector<std::string> all = headers;
  // Asks the server to close after its answer, so ReadAnswer normally waits for that close before
  // returning.
  all.push_back("Connection: close");
  return connection.Exchange(method, target, all, body);
}

}  // namespace telmira::testing
