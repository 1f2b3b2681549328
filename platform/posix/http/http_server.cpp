// Platform layer, POSIX: the HTTP server. cpp-httplib parses and writes HTTP; the sockets, TLS
// (OpenSSL), the connection threads and the time limits of a request are ours, so that a client
// that sends its request slowly loses its connection however it spaces its bytes.
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace telmira::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

SysError LastError(const std::string& what) {
  return SysError{errno, what + ": " + std::strerror(errno)};
}

std::string OpenSslErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "unknown TLS error" : text;
}

// One accepted connection. The watchdog shuts the socket down once `deadline` has passed, which
// ends any read or write in progress on it.
struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::atomic<SteadyClock::rep> deadline{SteadyClock::time_point::max().time_since_epoch().count()};
  bool closeAfterAnswer = false;
  bool tls = false;
  bool finished = false;
  std::size_t bytesRead =
      0;  // of the request being read  // Serve has ended; the thread only waits to be joined
  std::thread thread;

  void SetDeadline(SteadyClock::time_point when) {
    deadline.store(when.time_since_epoch().count());
  }
  void ClearDeadline() { SetDeadline(SteadyClock::time_point::max()); }
};

thread_local Connection* currentConnection = nullptr;

// The stream httplib reads the request from and writes the answer to.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, int waitMs) : c_(connection), waitMs_(waitMs) {}

  bool is_readable() const override {
    if (c_.ssl != nullptr && SSL_pending(c_.ssl) > 0) return true;
    return Wait(POLLIN);
  }
  bool is_writable() const override { return Wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.ssl != nullptr) {
      const int n = SSL_read(c_.ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (n > 0) c_.bytesRead += static_cast<std::size_t>(n);
      return n > 0 ? n : -1;
    }
    ssize_t n;
    do {
      n = ::recv(c_.fd, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) c_.bytesRead += static_cast<std::size_t>(n);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (c_.ssl != nullptr) {
      const int n = SSL_write(c_.ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      return n > 0 ? n : -1;
    }
    ssize_t n;
    do {
      n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  bool Wait(short events) const {
    pollfd p{c_.fd, events, 0};
    int n;
    do {
      n = ::poll(&p, 1, waitMs_);
    } while (n < 0 && errno == EINTR);
    return n > 0;
  }

  template <typename Query>
  void Address(Query query, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (query(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = ntohs(in6->sin6_port);
    }
    ip = text;
  }

  Connection& c_;
  int waitMs_;
};

HttpRequest ToRequest(const httplib::Request& req) {
  HttpRequest request;
  request.method = req.method;
  request.target = req.target;
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    request.headers.emplace_back(std::move(lower), value);
  }
  request.body = req.body;
  request.remoteAddress = req.remote_addr;
  request.tls = currentConnection != nullptr && currentConnection->tls;
  return request;
}

void ApplyResponse(const HttpResponse& response, httplib::Response& res) {
  res.status = response.status;
  for (const auto& [name, value] : response.headers) res.set_header(name, value);
  if (response.closeConnection) {
    res.set_header("Connection", "close");
    if (currentConnection != nullptr) currentConnection->closeAfterAnswer = true;
  }
  res.set_content(response.body, response.contentType.c_str());
}

// httplib's server, driven connection by connection from our own accept loop.
class Engine final : public httplib::Server {
 public:
  bool Process(httplib::Stream& stream, bool lastRequest, bool& closed) {
    return process_request(stream, lastRequest, closed, nullptr);
  }
};

class PosixHttpServer final : public HttpServer {
 public:
  ~PosixHttpServer() override { Stop(); }

  Status Start(const HttpServerOptions& options, HttpEarlyHandler early,
               HttpHandler handler) override {
    options_ = options;
    early_ = std::move(early);
    handler_ = std::move(handler);
    // A peer that goes away in the middle of a TLS answer must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    if (!options.tlsCertificate.empty() || !options.tlsKey.empty()) {
      if (Status tls = SetUpTls(); !tls) {
        FreeTls();
        return tls;
      }
    }
    if (Status bound = Bind(); !bound) {
      FreeTls();
      return bound;
    }
    SetUpEngine();
    if (::pipe(wake_) != 0) return LastError("pipe");
    running_ = true;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    watchdog_ = std::thread([this] { WatchLoop(); });
    return Ok();
  }

  int Port() const override { return port_; }

  void Stop() override {
    if (!running_.exchange(false)) return;
    char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    acceptor_.join();
    std::list<std::unique_ptr<Connection>> ended;
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      for (const auto& c : connections_) {
        if (!c->finished) ::shutdown(c->fd, SHUT_RDWR);
      }
      changed_.notify_all();
      changed_.wait(lock, [this] { return OpenConnections() == 0; });
      ended.splice(ended.end(), connections_);
    }
    for (const auto& c : ended) c->thread.join();
    watchdog_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    FreeTls();
  }

 private:
  void FreeTls() {
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }

  Status SetUpTls() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr) return SysError{0, "TLS: " + OpenSslErrors()};
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx_, options_.tlsCertificate.c_str()) != 1) {
      return SysError{0, "TLS certificate " + options_.tlsCertificate + ": " + OpenSslErrors()};
    }
    if (SSL_CTX_use_PrivateKey_file(ctx_, options_.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_) != 1) {
      return SysError{0, "TLS key " + options_.tlsKey + ": " + OpenSslErrors()};
    }
    return Ok();
  }

  Status Bind() {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, options_.address.c_str(), &in->sin_addr) == 1) {
      in->sin_family = AF_INET;
      in->sin_port = htons(static_cast<uint16_t>(options_.port));
      length = sizeof *in;
    } else if (::inet_pton(AF_INET6, options_.address.c_str(), &in6->sin6_addr) == 1) {
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(static_cast<uint16_t>(options_.port));
      length = sizeof *in6;
    } else {
      return SysError{EINVAL, "not a numeric IP address: " + options_.address};
    }
    listener_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return LastError("socket");
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      SysError error = LastError("bind " + options_.address + ":" + std::to_string(options_.port));
      ::close(listener_);
      return error;
    }
    if (::listen(listener_, 128) != 0) {
      SysError error = LastError("listen");
      ::close(listener_);
      return error;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return Ok();
  }

  void SetUpEngine() {
    engine_.set_payload_max_length(options_.bodyLimit);
    engine_.set_keep_alive_max_count(options_.maxRequestsPerConnection);
    engine_.set_keep_alive_timeout(
        std::max<time_t>(1, static_cast<time_t>(options_.keepAliveIdle.count() / 1000)));
    engine_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!early_) return httplib::Server::HandlerResponse::Unhandled;
      std::optional<HttpResponse> answer = early_(ToRequest(req));
      if (!answer) return httplib::Server::HandlerResponse::Unhandled;
      // The body (if any) stays unread, so the connection cannot carry another request.
      answer->closeConnection = true;
      ApplyResponse(*answer, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      ApplyResponse(handler_(ToRequest(req)), res);
    };
    // Bodies are read here, so that the limit holds for a chunked body too (httplib checks it
    // only against a Content-Length).
    auto handleBody = [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
      std::string body;
      bool tooLarge = false;
      const bool whole = reader([&](const char* data, size_t length) {
        if (body.size() + length > options_.bodyLimit) {
          tooLarge = true;
          return false;
        }
        body.append(data, length);
        return true;
      });
      if (tooLarge || res.status == 413 || !whole) {
        HttpResponse refusal;
        refusal.status = tooLarge || res.status == 413 ? 413 : 400;
        refusal.body = refusal.status == 413 ? R"({"error":"request body too large"})"
                                             : R"({"error":"malformed request body"})";
        refusal.closeConnection = true;
        ApplyResponse(refusal, res);
        return;
      }
      HttpRequest request = ToRequest(req);
      request.body = std::move(body);
      ApplyResponse(handler_(request), res);
    };
    engine_.Get(".*", handle);
    engine_.Options(".*", handle);
    engine_.Post(".*", handleBody);
    engine_.Put(".*", handleBody);
    engine_.Patch(".*", handleBody);
    engine_.Delete(".*", handleBody);
    // Answers httplib makes itself (a malformed request line, a body over the limit, a target too
    // long) get a JSON body too, and end the connection: what follows on it cannot be trusted.
    engine_.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          // httplib calls a chunked body over the limit malformed; it is too large.
          if (res.status == 400 && currentConnection != nullptr &&
              currentConnection->bytesRead > options_.bodyLimit) {
            res.status = 413;
          }
          std::string text = "malformed request";
          if (res.status == 413) text = "request body too large";
          if (res.status == 414) text = "request target too long";
          if (res.status == 404) text = "no such resource";
          res.set_content("{\"error\":\"" + text + "\"}", "application/json");
          res.set_header("Connection", "close");
          if (currentConnection != nullptr) currentConnection->closeAfterAnswer = true;
          return httplib::Server::HandlerResponse::Handled;
        }));
    engine_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          res.status = 500;
          res.set_content("{\"error\":\"internal error\"}", "application/json");
        });
  }

  void AcceptLoop() {
    while (running_) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if ((p[1].revents & POLLIN) != 0) break;
      if ((p[0].revents & POLLIN) == 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors or a connection gone before it was taken: try again shortly.
        if (errno == EMFILE || errno == ENFILE)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      JoinEnded();
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex_);
      if (OpenConnections() >= options_.maxConnections) {
        ::close(fd);
        continue;
      }
      auto connection = std::make_unique<Connection>();
      connection->fd = fd;
      Connection* c = connection.get();
      connections_.push_back(std::move(connection));
      c->thread = std::thread([this, c] { Serve(c); });
    }
  }

  // Under mutex_.
  std::size_t OpenConnections() const {
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [](const std::unique_ptr<Connection>& c) { return !c->finished; }));
  }

  // Joins the threads of the connections that have ended.
  void JoinEnded() {
    std::list<std::unique_ptr<Connection>> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto it = connections_.begin(); it != connections_.end();) {
        auto next = std::next(it);
        if ((*it)->finished) ended.splice(ended.end(), connections_, it);
        it = next;
      }
    }
    for (const auto& c : ended) c->thread.join();
  }

  void Serve(Connection* c) {
    currentConnection = c;
    const int waitMs = static_cast<int>(options_.requestTime.count());
    c->SetDeadline(SteadyClock::now() + options_.requestTime);
    bool usable = true;
    if (ctx_ != nullptr) {
      c->tls = true;
      c->ssl = SSL_new(ctx_);
      usable = c->ssl != nullptr && SSL_set_fd(c->ssl, c->fd) == 1 && SSL_accept(c->ssl) == 1;
      ERR_clear_error();
    }
    c->ClearDeadline();
    ConnectionStream stream(*c, waitMs);
    for (size_t count = 0; usable && count < options_.maxRequestsPerConnection; ++count) {
      if (!WaitForRequest(*c)) break;
      c->SetDeadline(SteadyClock::now() + options_.requestTime);
      c->bytesRead = 0;
      bool closed = false;
      const bool last = count + 1 == options_.maxRequestsPerConnection;
      const bool ok = engine_.Process(stream, last, closed);
      c->ClearDeadline();
      if (!ok || closed || c->closeAfterAnswer) break;
    }
    if (c->ssl != nullptr) {
      SSL_free(c->ssl);
      ERR_clear_error();
    }
    currentConnection = nullptr;
    // Closed under the lock, so that the watchdog never shuts down a number the system has
    // given to a newer connection.
    std::lock_guard lock(mutex_);
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
    c->fd = -1;
    c->finished = true;
    changed_.notify_all();
  }

  // Waits for the first byte of the next request, at most the keep-alive time.
  bool WaitForRequest(Connection& c) {
    if (c.ssl != nullptr && SSL_pending(c.ssl) > 0) return true;
    pollfd p{c.fd, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(options_.keepAliveIdle.count()));
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || (p.revents & POLLIN) == 0) return false;
    char byte;
    // A peer that closed its end shows as readable with nothing to read.
    return ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  void WatchLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_ || OpenConnections() != 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(50));
      const auto now = SteadyClock::now().time_since_epoch().count();
      for (const auto& c : connections_) {
        if (!c->finished && c->deadline.load() <= now) {
          ::shutdown(c->fd, SHUT_RDWR);
          c->ClearDeadline();
        }
      }
    }
  }

  HttpServerOptions options_;
  HttpEarlyHandler early_;
  HttpHandler handler_;
  Engine engine_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread acceptor_;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<Connection>> connections_;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<HttpServer> MakeHttpServer() { return std::make_unique<PosixHttpServer>(); }

}  // namespace telmira::platform
