// The HTTP side of the queue service as one piece: it checks the settings (listen address, TLS,
// the loopback rule), reads the token file, and serves the API until stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/api.h"
#include "http/listen.h"
#include "http/queue_access.h"
#include "http/token_file.h"
#include "platform/http_server.h"
#include "platform/private_file.h"

namespace telmira::http {

// The service's token file when its configuration names none: in its state folder, which only
// the service's user may enter.
inline constexpr const char* kDefaultTokenFile = "/var/lib/telmira/api-tokens";

struct HttpSettings {
  std::string listen;          // "[ADDRESS:]PORT" (127.0.0.1 when no address); empty: no HTTP
  std::string tlsCertificate;  // PEM files; both or neither
  std::string tlsKey;
  bool insecure = false;  // plain HTTP on an address other hosts reach
  std::string tokenFile = kDefaultTokenFile;
};

// The settings' error, or none; `listen` gets the address.
std::optional<std::string> CheckHttpSettings(const HttpSettings& settings, ListenAddress& listen);

class HttpService {
 public:
  struct Parts {
    std::unique_ptr<platform::HttpServer> server;
    platform::PrivateFiles* files = nullptr;
    std::function<std::int64_t()> monotonicMs;
    std::function<void(const std::string&)> log;
    ApiOptions api;
    platform::HttpServerOptions
        serverOptions;  // address, port and TLS files are set from the settings
  };

  HttpService() = default;
  ~HttpService() { Stop(); }
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Starts listening; the reason when the settings are wrong, the token file cannot be used or
  // the address cannot be bound.
  std::optional<std::string> Start(const HttpSettings& settings, QueueAccess& queue, Parts parts);
  int Port() const;
  void Stop();

 private:
  std::unique_ptr<FileTokenSource> tokens_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<platform::HttpServer> server_;
};

}  // namespace telmira::http
