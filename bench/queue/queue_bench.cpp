// queue_bench URL: what the queue itself adds to sending, on the engine of URL (an empty queue is
// best: the bench leaves its rows behind). Prints one line per figure.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "queue/OpenQueue.h"

namespace {

using Clock = std::chrono::steady_clock;
using telmira::queue::ClaimRequest;
using telmira::queue::NewMessage;
using telmira::queue::OpenQueue;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

NewMessage Row(int i) {
  NewMessage m;
  m.recipient = "+49170" + std::to_string(1000000 + i);
  m.text = "Bench message " + std::to_string(i);
  return m;
}

// Takes everything queued, as `workers` modems would, without a modem behind them.
void Drain(const std::string& url, int workers) {
  std::vector<std::thread> threads;
  std::atomic<long> done{0};
  const auto start = Clock::now();
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      auto q = OpenQueue(url);
      ClaimRequest r;
      r.worker = "bench/" + std::to_string(w);
      r.modem = "bench" + std::to_string(w);
      for (;;) {
        const auto rows = q->Claim(r);
        if (rows.empty()) break;
        for (const auto& m : rows) {
          q->MarkSubmitting(m.id, r.worker);
          q->MarkSent(m.id, r.worker, {static_cast<int>(m.id % 256)});
          ++done;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::printf("claim+submitting+sent, %2d workers: %8.0f rows/s (%ld rows)\n", workers,
              static_cast<double>(done) / Seconds(Clock::now() - start), done.load());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: queue_bench URL\n");
    return 2;
  }
  const std::string url = argv[1];
  try {
    auto q = OpenQueue(url);
    std::printf("engine: %s\n", std::string(q->Engine()).c_str());

    constexpr int kSingle = 2000;
    auto start = Clock::now();
    for (int i = 0; i < kSingle; ++i) q->Submit(Row(i));
    std::printf("submit, one row a transaction:     %8.0f rows/s\n",
                kSingle / Seconds(Clock::now() - start));

    constexpr int kBatch = 10000;
    std::vector<NewMessage> batch;
    for (int i = 0; i < kBatch; ++i) batch.push_back(Row(i));
    start = Clock::now();
    q->Submit(batch);
    std::printf("submit, 10000 rows a transaction:  %8.0f rows/s\n",
                kBatch / Seconds(Clock::now() - start));

    for (int workers : {1, 8}) {
      if (workers > 1) {
        std::vector<NewMessage> more(batch.begin(), batch.begin() + 4000);
        q->Submit(more);
      }
      Drain(url, workers);
    }

    // Queue time: a row committed by another connection until an idle worker holds it.
    auto waiter = OpenQueue(url);
    ClaimRequest r;
    r.worker = "bench/wait";
    r.modem = "bench-wait";
    waiter->Claim(r);
    waiter->WaitForWork(std::chrono::milliseconds(1));
    std::vector<double> delays;
    for (int i = 0; i < 200; ++i) {
      std::atomic<bool> ready{false};
      Clock::time_point claimedAt;
      std::thread worker([&] {
        ready = true;
        for (;;) {
          waiter->WaitForWork(std::chrono::seconds(30));
          const auto rows = waiter->Claim(r);
          if (!rows.empty()) {
            claimedAt = Clock::now();
            return;
          }
        }
      });
      while (!ready) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto submitted = Clock::now();
      q->Submit(Row(i));
      worker.join();
      delays.push_back(Seconds(claimedAt - submitted) * 1000.0);
    }
    std::sort(delays.begin(), delays.end());
    std::printf("insert to claimed by an idle worker: median %.2f ms, 95th %.2f ms, max %.2f ms\n",
                delays[delays.size() / 2], delays[delays.size() * 95 / 100], delays.back());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "queue_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
