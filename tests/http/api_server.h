// The HTTP API over a queue and tokens of the tests' own, served on 127.0.0.1 on a free port: the
// real server, the real API, a clock the test moves.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/api.h"
#include "platform/http_server.h"
#include "tests/http/memory_queue.h"

namespace telmira::testing {

class ApiServer {
 public:
  explicit ApiServer(http::ApiOptions api = {}, platform::HttpServerOptions server = Quick()) {
    sendToken = tokens.Add("sender", http::kRightSend);
    readToken = tokens.Add("reader", http::kRightRead);
    bothToken = tokens.Add("operator", http::kRightBoth);
    api_ = std::make_unique<http::Api>(queue, tokens, api, [this] { return nowMs.load(); });
    server_ = platform::MakeHttpServer();
    platform::Status started = server_->Start(
        server, [this](const platform::HttpRequest& head) { return api_->Screen(head); },
        [this](const platform::HttpRequest& request) { return api_->Handle(request); });
    if (!started) throw std::runtime_error("server: " + started.error().message);
  }
  ~ApiServer() { server_->Stop(); }

  int port() const { return server_->Port(); }

  // Short request times, so that a test of a slow client ends soon.
  static platform::HttpServerOptions Quick() {
    platform::HttpServerOptions options;
    options.requestTime = std::chrono::milliseconds(1500);
    options.keepAliveIdle = std::chrono::milliseconds(1500);
    return options;
  }

  MemoryQueue queue;
  MemoryTokens tokens;
  std::atomic<std::int64_t> nowMs{0};
  std::string sendToken, readToken, bothToken;

 private:
  std::unique_ptr<http::Api> api_;
  std::unique_ptr<platform::HttpServer> server_;
};

}  // namespace telmira::testing
