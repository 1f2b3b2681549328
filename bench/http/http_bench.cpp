// http_bench [URL]: messages accepted a second through POST /v1/messages of the HTTP API over
// real HTTP on 127.0.0.1, one at a time and in batches of 100, with 1 and 16 clients on kept-alive
// connections, and the median and 99th percentile of an answer's time. URL is the queue
// (sqlite:PATH, postgresql://...); without one, a new SQLite file in a temporary folder.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/api.h"
#include "http/queue_over_queue.h"
#include "platform/http_server.h"
#include "queue/OpenQueue.h"

namespace {

using namespace telmira;
using Clock = std::chrono::steady_clock;

class OneToken final : public http::TokenSource {
 public:
  OneToken() {
    std::string error;
    token = table_->Add("bench", http::kRightBoth, 0, error);
  }
  std::shared_ptr<const http::TokenTable> Tokens() override { return table_; }
  std::string token;

 private:
  std::shared_ptr<http::TokenTable> table_ = std::make_shared<http::TokenTable>();
};

// Built by appending: GCC 12's optimised build warns of an overlapping copy in `a + b` here.
std::string Body(int batch, int client, int request) {
  std::string body;
  if (batch > 1) body += R"({"messages":[)";
  for (int i = 0; i < batch; ++i) {
    if (i > 0) body += ',';
    body += R"({"to":"+4917)";
    body += std::to_string(1000000 + client * 100000 + request * 100 + i);
    body += R"(","text":"Bench message )";
    body += std::to_string(request);
    body += R"("})";
  }
  if (batch > 1) body += "]}";
  return body;
}

void Run(int port, const std::string& token, int clients, int batch, int requestsEach) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
      for (int r = 0; r < requestsEach; ++r) {
        const std::string body = Body(batch, c, r);
        const auto t0 = Clock::now();
        const auto answer = client.Post("/v1/messages", headers, body, "application/json");
        times[static_cast<std::size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!answer || answer->status != 202) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) { return all[static_cast<std::size_t>(q * (all.size() - 1))]; };
  const double requests = static_cast<double>(clients) * requestsEach;
  std::printf(
      "%2d client(s), %3d message(s) a request: %8.0f messages/s, %7.0f requests/s, answer "
      "median %6.2f ms, 99th percentile %6.2f ms (%d failed)\n",
      clients, batch, requests * batch / seconds, requests / seconds, at(0.5), at(0.99),
      failures.load());
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  std::string url;
  if (argc > 1) {
    url = argv[1];
  } else {
    folder = std::filesystem::temp_directory_path() /
             ("telmira-http-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    url = "sqlite:" + (folder / "queue.db").string();
  }
  queue::OpenQueue(url);  // the schema, before the clock starts
  http::QueueAccessOverQueue access([&url] { return queue::OpenQueue(url); }, 32);
  OneToken tokens;
  http::ApiOptions options;
  options.requestsPerSecond = 0;  // no rate limit: the bench measures the path, not the policy
  http::Api api(access, tokens, options, [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  });
  auto server = platform::MakeHttpServer();
  platform::HttpServerOptions serverOptions;
  serverOptions.bodyLimit = 4 * 1024 * 1024;
  const platform::Status started = server->Start(
      serverOptions, [&](const platform::HttpRequest& head) { return api.Screen(head); },
      [&](const platform::HttpRequest& request) { return api.Handle(request); });
  if (!started) {
    std::fprintf(stderr, "http_bench: %s\n", started.error().message.c_str());
    return 1;
  }
  std::printf("queue %s\n", url.c_str());
  Run(server->Port(), tokens.token, 1, 1, 2000);
  Run(server->Port(), tokens.token, 16, 1, 500);
  Run(server->Port(), tokens.token, 1, 100, 100);
  Run(server->Port(), tokens.token, 16, 100, 25);
  server->Stop();
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return 0;
}
