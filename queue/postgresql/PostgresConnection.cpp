// The PostgreSQL engine over libpq. Statements are prepared once per connection; parameters go as
// text, typed int8 and float8 where the program gives numbers, so the server never guesses those.
#include "queue/postgresql/PostgresConnection.h"

#include <libpq-fe.h>

#include <cstdio>
#include <thread>
#include <unordered_map>

#include "platform/socket_wait.h"

namespace telmira::queue {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Runs SQL over one libpq connection, turns failures into QueueError kinds and reconnects after a
// loss. Query and Script first pass through EnsureConnected, then send their statement and hand
// the result to Check. Check, Rollback and WaitForChange mark a lost connection as broken; the
// next call through EnsureConnected tries again, or throws the stored error while the pause
// between attempts lasts. Prepared statements and LISTEN belong to a server session, so Connect
// clears the records of both when it installs a new one.
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kFloat8Oid = 701;
// The channel the outbox trigger notifies (see the schema).
constexpr const char* kChannel = "telmira_outbox";
// A waiter looks at the interrupt flag this often while it waits for a notification.
constexpr milliseconds kWaitSlice{50};

// libpq ends its messages with a newline, which would break up the texts built around them. A null
// message becomes an empty string.
std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Owns one PGresult, so that it is freed also when Check throws. Copying is deleted because two
// owners would clear the same result twice. PQclear accepts null, which libpq can return when it
// is out of memory.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return result_; }

 private:
  PGresult* result_;
};

// No lock guards the connection or the fields, so an object serves one thread at a time.
class PostgresConnection final : public Connection {
 public:
  PostgresConnection(const std::string& uri, const OpenOptions& options)
      : uri_(uri), options_(options), pause_(options.reconnectFirst) {
    Connect();
    // Connect reports failure by leaving conn_ null and the reason in lastError_. The first
    // connection gets a single attempt; the growing pauses apply only to an object that was
    // constructed.
    if (!conn_) throw QueueError(QueueError::Kind::kUnavailable, lastError_);
  }

  ~PostgresConnection() override {
    if (conn_) PQfinish(conn_);
  }

  std::string_view Engine() const override { return "postgresql"; }

  std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params) override {
    EnsureConnected();
    const std::string& name = Prepare(sql, params);
    // Sized once and never grown, because pointers holds c_str() addresses into these strings
    // until the statement has run. Growing the vector could move short strings and leave those
    // addresses dangling.
    std::vector<std::string> values(params.size());
    std::vector<const char*> pointers(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      if (std::holds_alternative<std::int64_t>(p)) {
        values[i] = std::to_string(std::get<std::int64_t>(p));
      } else if (std::holds_alternative<double>(p)) {
        char buffer[64];
        // Six decimals are sent, so 0.1234567 arrives as 0.123457.
        std::snprintf(buffer, sizeof buffer, "%.6f", std::get<double>(p));
        values[i] = buffer;
      } else if (std::holds_alternative<std::string>(p)) {
        values[i] = std::get<std::string>(p);
      } else {
        // The pointer stays null, which is how libpq is told of an SQL NULL; an empty string has a
        // pointer and stays distinct from it.
        continue;  // NULL
      }
      pointers[i] = values[i].c_str();
    }
    // The final 0 asks for results as text, so numbers also come back as their decimal digits.
    Result result(PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()),
                                 pointers.data(), nullptr, nullptr, 0));
    Check(result.get(), "the queue refused a statement");
    std::vector<Row> rows;
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      Row row(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        // A NULL cell is left as the Row constructor made it. PQgetvalue returns an empty string
        // for NULL, so without this test the two would look alike.
        if (!PQgetisnull(result.get(), r, c)) {
          row[static_cast<std::size_t>(c)] =
              std::string(PQgetvalue(result.get(), r, c),
                          static_cast<std::size_t>(PQgetlength(result.get(), r, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void Script(std::string_view sql) override {
    EnsureConnected();
    Result result(PQexec(conn_, std::string(sql).c_str()));
    Check(result.get(), "the queue refused a statement");
  }

  void BeginWrite() override { Script("BEGIN"); }
  void BeginRead() override { Script("BEGIN"); }
  void Commit() override { Script("COMMIT"); }
  // Does nothing on a broken connection, whose transaction the server ends with the session, or
  // when no transaction is open. It bypasses Script because that can throw, and a rollback often
  // runs while another error is being handled.
  void Rollback() noexcept override {
    if (!conn_ || broken_) return;
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
    PQclear(PQexec(conn_, "ROLLBACK"));
    if (PQstatus(conn_) != CONNECTION_OK) MarkBroken("the connection broke during a rollback");
  }

  std::string_view LockRowsSkippingLocked() const override { return " FOR UPDATE SKIP LOCKED"; }
  // The advisory lock lasts until the surrounding transaction ends, so this belongs after
  // BeginWrite. Outside a transaction it would be released as soon as the statement finished.
  void LockSchema() override { Script("SELECT pg_advisory_xact_lock(736419027)"); }

  // The outbox trigger notifies; nothing to add here.
  void AnnounceWork() override {}
  void RememberSeen() override {}

  // True means that the caller should look for rows again, not that there are any. Pending
  // notifications are read before the flag and the deadline are checked, so one that has already
  // arrived is reported even with a timeout of zero.
  bool WaitForChange(milliseconds timeout, const std::atomic<bool>& interrupted) override {
    const auto deadline = Clock::now() + timeout;
    if (!listening_) {
      Script(std::string("LISTEN ") + kChannel);
      listening_ = true;
      // Rows may have come while nobody listened on this connection.
      return true;
    }
    for (;;) {
      if (!PQconsumeInput(conn_)) {
        MarkBroken(Trimmed(PQerrorMessage(conn_)));
        throw QueueError(QueueError::Kind::kUnavailable, lastError_);
      }
      bool notified = false;
      // Drains all queued notifications, so a burst of them causes one wake-up. Each one is
      // allocated by libpq and must be freed.
      while (PGnotify* notify = PQnotifies(conn_)) {
        notified = true;
        PQfreemem(notify);
      }
      if (notified) return true;
      const auto now = Clock::now();
      if (interrupted || now >= deadline) return false;
      // The cast drops fractions: 0.4 ms left becomes 0, and the added 1 below makes it a wait of
      // 1 ms instead of a busy loop. At most 51 ms are asked for at a time.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
      const auto slice = std::min(left, kWaitSlice);
      auto ready =
          platform::WaitReadable(PQsocket(conn_), static_cast<std::uint32_t>(slice.count()) + 1);
      if (!ready.ok()) {
        throw QueueError(QueueError::Kind::kUnavailable,
                         "waiting for the database failed: " + ready.error().message);
      }
    }
  }

  // Returns at once when the connection is not marked broken, for example after a deadlock, so the
  // caller may retry immediately.
  void PauseAfterFailure(milliseconds timeout, const std::atomic<bool>& interrupted) override {
    if (!broken_) return;
    // The attempt that is due now, so that the pause that follows is the one after it.
    try {
      EnsureConnected();
      return;
    } catch (const QueueError&) {
    }
    // Ends at the earlier of the two times: with a timeout of 5 s and the next attempt due in 1 s,
    // it waits 1 s.
    const auto until = std::min(Clock::now() + timeout, nextAttempt_);
    while (!interrupted && Clock::now() < until) {
      std::this_thread::sleep_for(std::min<Clock::duration>(kWaitSlice, until - Clock::now()));
    }
  }

 private:
  // Replaces the old connection only after the new one is up. On failure conn_ and broken_ stay as
  // they were, which is how the callers recognise it. A failed PGconn must still be finished, and
  // its message read before that.
  void Connect() {
    PGconn* conn = PQconnectdb(uri_.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      lastError_ = "cannot reach the queue's database: " + Trimmed(PQerrorMessage(conn));
      PQfinish(conn);
      return;
    }
    // Notices (an index that exists already) are not the service's business.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    if (conn_) PQfinish(conn_);
    conn_ = conn;
    broken_ = false;
    listening_ = false;
    statements_.clear();
    pause_ = options_.reconnectFirst;
  }

  // Makes the connection again when it broke, unless the pause after the last attempt is not over.
  void EnsureConnected() {
    if (!broken_ && conn_) return;
    if (Clock::now() < nextAttempt_) {
      // No attempt is due yet, so the caller gets the last error at once instead of blocking in
      // another connect.
      throw QueueError(QueueError::Kind::kUnavailable, lastError_);
    }
    Connect();
    if (broken_ || !conn_ || PQstatus(conn_) != CONNECTION_OK) {
      broken_ = true;
      // The wait doubles up to the limit: with reconnectFirst 1 s and reconnectLongest 5 s, the
      // waits are 1, 2, 4, 5 and 5 s. A successful Connect sets it back to the first.
      nextAttempt_ = Clock::now() + pause_;
      pause_ = std::min(pause_ * 2, options_.reconnectLongest);
      throw QueueError(QueueError::Kind::kUnavailable, lastError_);
    }
  }

  void MarkBroken(const std::string& why) {
    broken_ = true;
    lastError_ = "lost the queue's database: " + why;
    nextAttempt_ = Clock::now();  // the first attempt again is at once
  }

  // The cache is keyed by the SQL text alone, and the parameter types are fixed by the first call
  // with that text. Type 0 lets the server infer the type, as for strings and NULL. Values belong
  // in params: putting them into the text would add a prepared statement for each value.
  const std::string& Prepare(std::string_view sql, const std::vector<Param>& params) {
    const std::string key(sql);
    auto found = statements_.find(key);
    if (found != statements_.end()) return found->second;
    std::vector<unsigned> types(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (std::holds_alternative<std::int64_t>(params[i])) types[i] = kInt8Oid;
      if (std::holds_alternative<double>(params[i])) types[i] = kFloat8Oid;
    }
    std::string name(1, 'q');
    // The names run q1, q2 and so on. A refused statement is not stored, so its number is used
    // again.
    name += std::to_string(statements_.size() + 1);
    Result result(
        PQprepare(conn_, name.c_str(), key.c_str(), static_cast<int>(types.size()), types.data()));
    Check(result.get(), "the queue refused a statement");
    return statements_.emplace(key, name).first->second;
  }

  // Returns on success and otherwise throws the kind that fits the SQLSTATE. The connection is
  // tested first, because a lost one must be marked broken whatever the statement's own error was.
  void Check(PGresult* result, std::string_view doing) {
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = state ? state : "";
    std::string message = Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    if (message.empty()) message = Trimmed(PQerrorMessage(conn_));
    // Class 08 is a connection exception; the 57P codes are sent when the server shuts down or
    // cannot take connections yet.
    if (PQstatus(conn_) != CONNECTION_OK || sqlstate.rfind("08", 0) == 0 ||
        sqlstate.rfind("57P", 0) == 0) {
      MarkBroken(message);
      throw QueueError(QueueError::Kind::kUnavailable, lastError_);
    }
    const std::string what = std::string(doing) + ": " + message;
    // Class 53 means insufficient resources, such as a full disk or too many connections.
    if (sqlstate.rfind("53", 0) == 0) throw QueueError(QueueError::Kind::kFull, what);
    // Serialization failure, deadlock and lock not available: the connection is still good, so it
    // is not marked broken.
    if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03") {
      throw QueueError(QueueError::Kind::kUnavailable, what);
    }
    // Class 23 is a violated constraint and class 22 is bad data, such as a number out of range.
    if (sqlstate.rfind("23", 0) == 0 || sqlstate.rfind("22", 0) == 0) {
      throw QueueError(QueueError::Kind::kInvalid, what);
    }
    throw QueueError(QueueError::Kind::kOther, what);
  }

  std::string uri_;
  OpenOptions options_;
  PGconn* conn_ = nullptr;
  bool broken_ = false;
  bool listening_ = false;
  std::string lastError_;
  milliseconds pause_;
  Clock::time_point nextAttempt_{};
  std::unordered_map<std::string, std::string> statements_;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgresConnection(const std::string& uri,
                                                   const OpenOptions& options) {
  return std::make_unique<PostgresConnection>(uri, options);
}

}  // namespace telmira::queue
