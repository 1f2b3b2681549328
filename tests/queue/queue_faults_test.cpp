// The queue when its database fails under it: a full SQLite file, and a PostgreSQL server that
// stops and starts again in the middle of a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/queue/queue_engines.h"

namespace telmira::testing {
namespace {

using queue::QueueError;
using queue::State;
using std::chrono::milliseconds;
using std::chrono::seconds;

queue::NewMessage Message(std::string to, std::string text) {
  queue::NewMessage m;
  m.recipient = std::move(to);
  m.text = std::move(text);
  return m;
}

TEST(QueueFaults, AFullSqliteFileRefusesNewRowsAndKeepsAndSendsTheOldOnes) {
  TempDir dir;
  const std::string url = "sqlite:" + (dir / "queue.db").string();
  queue::OpenOptions small;
  small.sqliteMaxPages = 60;  // 240 KiB with pages of 4 KiB
  auto q = queue::OpenQueue(url, small);
  std::vector<std::int64_t> queued;
  bool full = false;
  for (int i = 0; i < 1000 && !full; ++i) {
    try {
      queued.push_back(q->Submit(Message(std::to_string(10000 + i), std::string(2000, 'f'))));
    } catch (const QueueError& e) {
      ASSERT_EQ(e.kind(), QueueError::Kind::kFull) << e.what();
      EXPECT_THAT(e.what(), ::testing::HasSubstr("full"));
      full = true;
    }
  }
  ASSERT_TRUE(full) << "the file never filled";
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(q->CountByState().at(State::kQueued), static_cast<std::int64_t>(queued.size()))
      << "the refused row left nothing behind";

  // What was queued before still goes out.
  queue::ClaimRequest r;
  r.worker = "w1";
  r.modem = "m1";
  const auto rows = q->Claim(r);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, queued.front());
  ASSERT_TRUE(q->MarkSubmitting(rows[0].id, "w1"));
  ASSERT_TRUE(q->MarkSent(rows[0].id, "w1", {1}));

  // Room again (the disk freed): the same file takes new rows.
  q.reset();
  auto roomy = queue::OpenQueue(url);
  EXPECT_NO_THROW(roomy->Submit(Message("99999", "after the disk was freed")));
  EXPECT_EQ(roomy->CountByState().at(State::kQueued), static_cast<std::int64_t>(queued.size()));
}

// Retries `call` as a worker does: on kUnavailable it waits through the queue and tries again.
template <typename Call>
auto Retrying(queue::Queue& q, Call call) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  for (;;) {
    try {
      return call();
    } catch (const QueueError& e) {
      if (e.kind() != QueueError::Kind::kUnavailable ||
          std::chrono::steady_clock::now() > deadline) {
        throw;
      }
      q.WaitForWork(milliseconds(200));
    }
  }
}

TEST(QueueFaults, PostgresqlStoppedAndStartedMidRunLosesNothing) {
  PostgresCluster cluster;  // its own: this test stops the server
  const std::string url = cluster.CreateDatabase();
  auto producer = queue::OpenQueue(url);
  auto worker = queue::OpenQueue(url);
  std::vector<queue::NewMessage> batch;
  for (int i = 0; i < 20; ++i) batch.push_back(Message(std::to_string(50000 + i), "before"));
  producer->Submit(batch);

  queue::ClaimRequest r;
  r.worker = "w1";
  r.modem = "m1";
  r.limit = 5;
  auto first = worker->Claim(r);
  ASSERT_EQ(first.size(), 5u);
  for (const auto& m : first) ASSERT_TRUE(worker->MarkSubmitting(m.id, "w1"));

  cluster.Stop();
  EXPECT_THROW(producer->Submit(Message("50100", "while away")), QueueError);
  // A worker that waits while the server is away neither throws nor spins.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(worker->WaitForWork(milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(100));
  cluster.Start();

  // The modem sent the five while the server was away: their marks go through once it is back.
  for (const auto& m : first) {
    EXPECT_TRUE(Retrying(*worker, [&] { return worker->MarkSent(m.id, "w1", {1}); }));
  }
  Retrying(*producer, [&] { return producer->Submit(Message("50100", "after")); });
  r.limit = 100;
  const auto rest = Retrying(*worker, [&] { return worker->Claim(r); });
  EXPECT_EQ(rest.size(), 16u);
  const auto counts = producer->CountByState();
  EXPECT_EQ(counts.at(State::kSent), 5);
  EXPECT_EQ(counts.at(State::kClaimed), 16);

  // The wake-up works on the new connection too.
  std::atomic<bool> woke{false};
  worker->WaitForWork(milliseconds(1));  // LISTEN again
  const auto begun = worker->WaitsBegun();
  std::thread wait([&] { woke = worker->WaitForWork(seconds(60)); });
  AwaitWaiting(*worker, begun);
  producer->Submit(Message("50200", "wake"));
  wait.join();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace telmira::testing
