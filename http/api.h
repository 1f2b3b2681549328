// The HTTP face of the queue service: authentication, rate limits, the JSON API v1, the sendsms
// URL form, the metrics, the health check and the status page. Safe to call from many threads at
// once (the queue access must be too).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/queue_access.h"
#include "http/tokens.h"
#include "http/url.h"
#include "platform/http_server.h"

namespace telmira::http {

// Where the API finds the current token table (the service re-reads the file when it changes).
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual std::shared_ptr<const TokenTable> Tokens() = 0;
};

struct ApiOptions {
  double requestsPerSecond = 100;  // per token, on average; 0: no limit
  double burst = 200;              // requests a token may make at once
  std::size_t maxMessagesPerRequest = 1000;
  std::size_t maxTextBytes = 4000;  // UTF-8 bytes of one message's text
  std::size_t defaultListLimit = 100;
  std::size_t maxListLimit = 1000;
};

class Api {
 public:
  // `monotonicMs` is a steady clock in milliseconds (the rate limits run on it).
  Api(QueueAccess& queue, TokenSource& tokens, ApiOptions options,
      std::function<std::int64_t()> monotonicMs);

  // Before the body is read: refuses a request without a valid token (401), over its token's rate
  // (429) or without the right it needs (403), so that such a client never gets a body read.
  std::optional<platform::HttpResponse> Screen(const platform::HttpRequest& head);
  // The whole request.
  platform::HttpResponse Handle(const platform::HttpRequest& request);

 private:
  struct Bucket {
    double level = 0;
    std::int64_t lastMs = 0;
  };
  struct Caller {
    std::string tokenId;
    std::string name;
    unsigned rights = 0;
  };

  std::optional<Caller> Authenticate(const platform::HttpRequest& request, bool sendsmsForm);
  bool TakeFromBucket(const std::string& tokenId);
  platform::HttpResponse Route(const platform::HttpRequest& request, const Caller& caller);
  platform::HttpResponse PostMessages(const platform::HttpRequest& request);
  platform::HttpResponse ListMessages(const Target& target);
  platform::HttpResponse SendSmsForm(const Target& target);
  platform::HttpResponse Metrics();
  platform::HttpResponse Count(platform::HttpResponse response);

  QueueAccess& queue_;
  TokenSource& tokens_;
  ApiOptions options_;
  std::function<std::int64_t()> monotonicMs_;
  std::mutex bucketsMutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::mutex countsMutex_;
  std::map<int, std::int64_t> answers_;  // answers given, by status
};

// What a request needs: none for the page's own files, else the right to send or to read.
unsigned RightNeeded(const std::string& method, const std::string& path);

// Seconds since 1970 as "2026-12-25T22:51:01Z", and back (also a plain number of seconds).
std::string FormatUtc(std::int64_t seconds);
std::optional<std::int64_t> ParseUtc(const std::string& text);

}  // namespace telmira::http
