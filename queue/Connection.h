// The engine interface: one database connection as the queue's SQL logic uses it. The engines
// (queue/sqlite/, queue/postgresql/) are the only files that include a database client's header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telmira::queue {

// A value bound to a placeholder $1, $2, ... (empty: NULL).
using Param = std::variant<std::monostate, std::int64_t, double, std::string>;
// A value read back, as text (empty: NULL).
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

class Connection {
 public:
  virtual ~Connection() = default;

  // "sqlite" or "postgresql".
  virtual std::string_view Engine() const = 0;

  // One statement with $n placeholders; the rows it gives. Throws QueueError.
  virtual std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params = {}) = 0;
  // Several statements without parameters (the schema).
  virtual void Script(std::string_view sql) = 0;

  // A transaction that will write: on SQLite it takes the write lock at once (waiting up to the
  // busy time-out), on PostgreSQL it is a plain BEGIN.
  virtual void BeginWrite() = 0;
  virtual void BeginRead() = 0;
  virtual void Commit() = 0;
  // Never throws; a broken connection is left for the next call to mend.
  virtual void Rollback() noexcept = 0;

  // What a claim appends to its SELECT to lock the rows it reads, skipping those others hold.
  virtual std::string_view LockRowsSkippingLocked() const = 0;
  // Takes the lock that serialises schema upgrades (inside a write transaction).
  virtual void LockSchema() = 0;

  // Inside the transaction that queued or requeued rows: tells the waiters of other connections
  // once it commits (NOTIFY on PostgreSQL; the file's in-process waiters on SQLite).
  virtual void AnnounceWork() = 0;
  // Called inside a claim's transaction: what this connection has seen so far, so that
  // WaitForChange notices only what committed after it.
  virtual void RememberSeen() = 0;
  // Waits until another connection may have queued work since RememberSeen, `timeout` passes or
  // `interrupted` is set. True when something changed.
  virtual bool WaitForChange(std::chrono::milliseconds timeout,
                             const std::atomic<bool>& interrupted) = 0;
  // After a call failed with kUnavailable: sleeps until the next attempt to reach the database is
  // due, `timeout` passes or `interrupted` is set.
  virtual void PauseAfterFailure(std::chrono::milliseconds timeout,
                                 const std::atomic<bool>& interrupted) = 0;
};

}  // namespace telmira::queue
