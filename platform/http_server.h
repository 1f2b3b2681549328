// Platform layer: an HTTP/1.1 server, plain or over TLS (portable interface, no system header).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace telmira::platform {

// One request as the server read it. The target is kept as sent (path and query, still
// percent-encoded), so that the handler decides what a malformed encoding is.
struct HttpRequest {
  std::string method;                                        // "GET", "POST" ...
  std::string target;                                        // "/v1/messages?state=queued"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string remoteAddress;  // the peer's address, for the log
  bool tls = false;

  // The first header of that (lower-case) name, empty when there is none.
  const std::string& Header(const std::string& lowerName) const {
    static const std::string none;
    for (const auto& [name, value] : headers) {
      if (name == lowerName) return value;
    }
    return none;
  }
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type and -Length
  bool closeConnection = false;                              // end the connection after this answer
};

// What the handler is asked before a body is read: the request line and the headers only. It
// answers with a response (the request is then not read further and the connection is closed) or
// with nothing (the body is read and the whole request goes to the handler).
using HttpEarlyHandler = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;
using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;

struct HttpServerOptions {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 address
  int port = 0;                       // 0: any free port (Port() tells which)
  std::string tlsCertificate;         // PEM files; both empty: plain HTTP
  std::string tlsKey;
  std::size_t bodyLimit = 1024 * 1024;             // larger bodies are answered with 413
  std::chrono::milliseconds requestTime{10'000};   // headers and body must arrive within it
  std::chrono::milliseconds keepAliveIdle{5'000};  // an idle connection is closed after it
  std::size_t maxConnections = 256;                // further ones are closed at once
  std::size_t maxRequestsPerConnection = 10'000;
};

class HttpServer {
 public:
  virtual ~HttpServer() = default;
  // Binds, and serves on threads of its own until Stop. Fails with the system's text when the
  // address cannot be bound or the certificate or key cannot be loaded.
  virtual Status Start(const HttpServerOptions& options, HttpEarlyHandler early,
                       HttpHandler handler) = 0;
  // The bound port (the one given, or the one chosen for port 0).
  virtual int Port() const = 0;
  // Stops accepting, ends the open connections and waits for the threads.
  virtual void Stop() = 0;
};

std::unique_ptr<HttpServer> MakeHttpServer();

}  // namespace telmira::platform
