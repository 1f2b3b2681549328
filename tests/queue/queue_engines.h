// The queue tests run every case on both engines: a fresh SQLite file in a temporary folder, or a
// fresh database in the run's private PostgreSQL cluster. The clock is the test's own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "queue/Connection.h"
#include "queue/OpenQueue.h"
#include "queue/postgresql/PostgresConnection.h"
#include "queue/sqlite/SqliteConnection.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/process.h"

namespace telmira::testing {

enum class Engine { kSqlite, kPostgresql };
inline constexpr Engine kEngines[] = {Engine::kSqlite, Engine::kPostgresql};
inline void PrintTo(Engine engine, std::ostream* out) {
  *out << (engine == Engine::kSqlite ? "SQLite" : "PostgreSQL");
}
inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
}

// Waits until `q` has begun a WaitForWork after the `before` it had (WaitsBegun), so that what the
// test commits or interrupts next meets a wait in progress. Fails the test after a minute.
inline void AwaitWaiting(const queue::Queue& q, std::uint64_t before) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (q.WaitsBegun() <= before) {
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "the queue never began to wait";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// 2026-12-26 09:00:00 UTC, where every test's clock starts.
inline constexpr queue::Millis kStart = 1798275600000;

class QueueTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    url_ = GetParam() == Engine::kSqlite ? "sqlite:" + (dir_ / "queue.db").string()
                                         : SharedPostgres().CreateDatabase();
    queue_ = Open();
  }

  queue::OpenOptions Options() {
    queue::OpenOptions options;
    options.clock = [this] { return now_.load(); };
    return options;
  }
  std::unique_ptr<queue::Queue> Open() { return queue::OpenQueue(url_, Options()); }

  // A connection of its own, for SQL as an application would write it.
  std::unique_ptr<queue::Connection> Raw() {
    if (GetParam() == Engine::kSqlite) {
      return queue::OpenSqliteConnection((dir_ / "queue.db").string(), Options());
    }
    return queue::OpenPostgresConnection(url_, Options());
  }

  void Advance(std::chrono::milliseconds by) { now_ += by.count(); }

  static queue::NewMessage Message(std::string to, std::string text) {
    queue::NewMessage m;
    m.recipient = std::move(to);
    m.text = std::move(text);
    return m;
  }
  static queue::ClaimRequest Worker(std::string name, std::vector<std::string> groups = {}) {
    queue::ClaimRequest r;
    r.worker = name;
    r.modem = "modem-" + name;
    r.groups = std::move(groups);
    return r;
  }

  bool sqlite() const { return GetParam() == Engine::kSqlite; }

  TempDir dir_;
  std::string url_;
  std::atomic<queue::Millis> now_{kStart};
  std::unique_ptr<queue::Queue> queue_;
};

}  // namespace telmira::testing
