/*
 * Turns the HTTP settings into a running server, and takes it down again. The settings are checked
 * first, then the token table is loaded, the Api is built over it, and the server starts last with
 * callbacks into the Api. Each piece refers to the one built before it, so teardown runs in the
 * opposite order.
 */
#include "http/http_service.h"

namespace telmira::http {

// `listen` is written just before success, so a refused configuration leaves the caller's value as
// it was.
std::optional<std::string> CheckHttpSettings(const HttpSettings& settings, ListenAddress& listen) {
  std::string error;
  const std::optional<ListenAddress> parsed = ParseListenAddress(settings.listen, error);
  if (!parsed) return "HTTP address " + settings.listen + ": " + error;
  // True when exactly one of the two is given. After this, a non-empty certificate alone can stand
  // for TLS in the exposure check below.
  if (settings.tlsCertificate.empty() != settings.tlsKey.empty()) {
    return "TLS needs both a certificate and its key";
  }
  if (auto refused = CheckExposure(*parsed, !settings.tlsCertificate.empty(), settings.insecure)) {
    return refused;
  }
  if (settings.tokenFile.empty()) return "no token file";
  listen = *parsed;
  return std::nullopt;
}

// The old server is stopped before the new settings are looked at, so a refused restart leaves
// nothing listening.
std::optional<std::string> HttpService::Start(const HttpSettings& settings, QueueAccess& queue,
                                              Parts parts) {
  Stop();
  ListenAddress listen;
  if (auto error = CheckHttpSettings(settings, listen)) return error;
  auto log = parts.log ? parts.log : [](const std::string&) {};
  tokens_ =
      std::make_unique<FileTokenSource>(*parts.files, settings.tokenFile, parts.monotonicMs, log);
  if (auto error = tokens_->Load()) return "API tokens: " + *error;
  if (tokens_->Tokens()->Entries().empty()) {
    log("HTTP: no API token yet, every request is refused until `telmiractl token add` makes one");
  }
  api_ = std::make_unique<Api>(queue, *tokens_, parts.api, parts.monotonicMs);
  platform::HttpServerOptions options = parts.serverOptions;
  options.address = listen.address;
  options.port = listen.port;
  options.tlsCertificate = settings.tlsCertificate;
  options.tlsKey = settings.tlsKey;
  server_ = std::move(parts.server);
  // The callbacks hold this plain pointer, so the Api has to outlive the server.
  Api* api = api_.get();
  platform::Status started = server_->Start(
      options, [api](const platform::HttpRequest& head) { return api->Screen(head); },
      [api](const platform::HttpRequest& request) { return api->Handle(request); });
  if (!started) {
    server_.reset();
    api_.reset();
    tokens_.reset();
    return "HTTP: " + started.error().message;
  }
  const bool tls = !settings.tlsCertificate.empty();
  const std::string host =
      listen.address.find(':') != std::string::npos ? "[" + listen.address + "]" : listen.address;
  // The port is asked of the server, not taken from the settings: with port 0 only the server
  // knows which one it got.
  log(std::string("HTTP: listening on ") + (tls ? "https" : "http") + "://" + host + ":" +
      std::to_string(server_->Port()) + "/" +
      (!tls && !IsLoopback(listen.address) ? " without TLS (--insecure-http)" : ""));
  return std::nullopt;
}

int HttpService::Port() const { return server_ ? server_->Port() : 0; }

void HttpService::Stop() {
  // Stopped before the Api goes, since its callbacks still point there.
  if (server_) server_->Stop();
  server_.reset();
  api_.reset();
  tokens_.reset();
}

}  // namespace telmira::http
