// The SQLite engine. Workers of one process on one file wake each other through a shared
// notifier; commits of other processes show in PRAGMA data_version, which a waiter polls.
#include "queue/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace telmira::queue {
namespace {

using std::chrono::milliseconds;

// How often a waiter looks at data_version for commits of other processes: short, so that a row
// queued by telmiractl or plain SQL waits no longer than this for its modem.
constexpr milliseconds kPollInterval{2};

// Shared by the connections of this process to one file. The generation is changed and compared
// under the mutex, so a commit between a waiter's check and its sleep is not lost.
struct Notifier {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;
};

// Returns the same notifier for different spellings of a path, such as "q.db" and "./q.db".
// weakly_canonical also accepts a file that does not exist yet; if it fails, the path serves as
// given. The map holds weak pointers, so a notifier lives as long as some connection holds it, and
// an expired slot is filled anew.
std::shared_ptr<Notifier> NotifierFor(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<Notifier>> notifiers;
  std::lock_guard lock(mutex);
  std::error_code error;
  std::string key = std::filesystem::weakly_canonical(path, error).string();
  if (error) key = path;
  auto& slot = notifiers[key];
  auto notifier = slot.lock();
  if (!notifier) {
    notifier = std::make_shared<Notifier>();
    slot = notifier;
  }
  return notifier;
}

// Call this before any other use of the handle, since sqlite3_errmsg describes its most recent
// call.
QueueError ErrorOf(sqlite3* db, int code, std::string_view doing) {
  const std::string message = std::string(doing) + ": " + sqlite3_errmsg(db);
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xFF is 5, SQLITE_BUSY.
  switch (code & 0xFF) {
    case SQLITE_FULL:
      return QueueError(QueueError::Kind::kFull, "the queue is full (" + message + ")");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return QueueError(QueueError::Kind::kUnavailable,
                        "the queue stayed locked by another writer (" + message + ")");
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return QueueError(QueueError::Kind::kUnavailable, message);
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
      return QueueError(QueueError::Kind::kInvalid, message);
    default:
      return QueueError(QueueError::Kind::kOther, message);
  }
}

// Transactions, cached statements and the seen marks belong to this one connection. A waiting
// caller uses RememberSeen to set the marks and WaitForChange to compare against them. The handle
// is opened with SQLITE_OPEN_NOMUTEX, so two threads must not use it at the same time.
class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, const OpenOptions& options)
      : notifier_(NotifierFor(path)) {
    const int opened =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
      QueueError error = db_ ? ErrorOf(db_, opened, "cannot open " + path)
                             : QueueError(QueueError::Kind::kUnavailable, "cannot open " + path);
      // SQLite usually hands out a handle even when opening fails, and it has to be closed. The
      // error above is built first because its text comes from that handle.
      sqlite3_close(db_);
      db_ = nullptr;
      throw QueueError(QueueError::Kind::kUnavailable, error.what());
    }
    sqlite3_extended_result_codes(db_, 1);
    // A statement that meets a lock retries for this long before it fails with SQLITE_BUSY, which
    // ErrorOf turns into kUnavailable.
    sqlite3_busy_timeout(db_, static_cast<int>(options.busyTimeout.count()));
    try {
      // The write-ahead log lets readers go on while one worker writes; FULL puts each commit on
      // the disk, so a row marked submitting stays marked after a power cut.
      Script("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
      if (options.sqliteMaxPages > 0) {
        // A write that would grow the file past this many pages fails with SQLITE_FULL, reported
        // as kFull.
        Script("PRAGMA max_page_count = " + std::to_string(options.sqliteMaxPages));
      }
    } catch (...) {
      // The destructor does not run when a constructor throws, so the handle is closed here.
      Close();
      throw;
    }
  }

  ~SqliteConnection() override { Close(); }

  std::string_view Engine() const override { return "sqlite"; }

  std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params) override {
    sqlite3_stmt* stmt = Prepare(sql);
    // A cached statement may still carry the state of an earlier call. It must be reset before
    // binding, and clearing turns old values into NULL.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // To SQLite, $1 is a parameter's name and not its position, so each index is looked up by
      // name. That lets the SQL use the $1, $2 form that PostgreSQL reads, in any order or
      // repeatedly.
      std::string name(1, '$');
      name += std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;  // a parameter the statement does not use
      const Param& p = params[i];
      int bound = SQLITE_OK;
      if (std::holds_alternative<std::int64_t>(p)) {
        bound = sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(p));
      } else if (std::holds_alternative<double>(p)) {
        bound = sqlite3_bind_double(stmt, index, std::get<double>(p));
      } else if (std::holds_alternative<std::string>(p)) {
        const std::string& text = std::get<std::string>(p);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on the
        // caller's params after this call.
        bound = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
      } else {
        bound = sqlite3_bind_null(stmt, index);
      }
      if (bound != SQLITE_OK) throw ErrorOf(db_, bound, "binding " + name);
    }
    std::vector<Row> rows;
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
      const int step = sqlite3_step(stmt);
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) {
        QueueError error = ErrorOf(db_, step, "the queue refused a statement");
        sqlite3_reset(stmt);
        throw error;
      }
      Row row(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
        // The text is fetched before its size, because the fetch may convert the value and the
        // size must be that of the converted text. An integer 42 arrives as "42" with size 2.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        const int size = sqlite3_column_bytes(stmt, c);
        row[static_cast<std::size_t>(c)] =
            std::string(text ? text : "", static_cast<std::size_t>(size));
      }
      rows.push_back(std::move(row));
    }
    // Ends the statement now; one left active could keep its read transaction open and hold back
    // checkpoints of the log.
    sqlite3_reset(stmt);
    return rows;
  }

  void Script(std::string_view sql) override {
    char* message = nullptr;
    const std::string text(sql);
    const int result = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
      // Copied before the buffer is freed. ErrorOf below supplies just the kind; the text thrown
      // is this one.
      const std::string what = message ? message : sqlite3_errstr(result);
      sqlite3_free(message);
      QueueError error = ErrorOf(db_, result, "the queue refused a statement");
      throw QueueError(error.kind(), what);
    }
  }

  void BeginWrite() override {
    // Takes the write lock at the start, where the busy timeout applies. A plain BEGIN that reads
    // first and writes later can fail at once if another connection has written in between.
    Script("BEGIN IMMEDIATE");
    announce_ = false;
  }
  void BeginRead() override {
    Script("BEGIN");
    announce_ = false;
  }
  void Commit() override {
    Script("COMMIT");
    // The waiters are woken after COMMIT has succeeded, so that they find the new rows when they
    // look. If COMMIT throws, nothing is announced, and a rollback or the next begin drops the
    // flag.
    if (announce_) {
      announce_ = false;
      {
        std::lock_guard lock(notifier_->mutex);
        ++notifier_->generation;
      }
      notifier_->changed.notify_all();
    }
  }
  void Rollback() noexcept override {
    announce_ = false;
    // SQLite may have rolled back by itself after an error such as a full disk. Autocommit is then
    // on again and there is nothing left to undo.
    if (db_ && !sqlite3_get_autocommit(db_))
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  std::string_view LockRowsSkippingLocked() const override { return {}; }
  void LockSchema() override {}  // BEGIN IMMEDIATE holds the one write lock already

  void AnnounceWork() override { announce_ = true; }

  // Call this before looking for rows. A commit that lands between the look and this call would
  // count as seen, and the next wait would not report it.
  void RememberSeen() override {
    seenVersion_ = DataVersion();
    std::lock_guard lock(notifier_->mutex);
    seenGeneration_ = notifier_->generation;
  }

  // Does not move the seen marks, so after a change it keeps returning true until RememberSeen is
  // called. With a timeout of zero it still compares data_version once.
  bool WaitForChange(milliseconds timeout, const std::atomic<bool>& interrupted) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (interrupted) return false;
      if (DataVersion() != seenVersion_) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // The last slice is cut to the time left: a timeout of 5 ms gives waits of about 2, 2 and 1
      // ms. Between them the flag and data_version are looked at again.
      const auto slice =
          std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now);
      std::unique_lock lock(notifier_->mutex);
      if (notifier_->changed.wait_for(lock, slice,
                                      [&] { return notifier_->generation != seenGeneration_; })) {
        return true;
      }
    }
  }

  // Waits at most 100 ms, even when the timeout is 5 s, and looks at the flag about every 2 ms.
  void PauseAfterFailure(milliseconds timeout, const std::atomic<bool>& interrupted) override {
    // SQLite has no connection to make again; a short pause keeps a retrying caller from spinning
    // on a locked or full file.
    const auto deadline = std::chrono::steady_clock::now() + std::min(timeout, milliseconds(100));
    while (!interrupted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
    }
  }

 private:
  // The cache owns the statements until Close, so callers reset them but never finalize them. One
  // statement is compiled per text; a script of several belongs in Script.
  sqlite3_stmt* Prepare(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    const int prepared =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (prepared != SQLITE_OK) throw ErrorOf(db_, prepared, "the queue refused a statement");
    statements_.emplace(std::string(sql), stmt);
    return stmt;
  }

  // The value changes when another connection commits to the file, but not on this connection's
  // own commits. It means something only when compared with an earlier value from the same
  // connection.
  std::int64_t DataVersion() {
    sqlite3_stmt* stmt = Prepare("PRAGMA data_version");
    sqlite3_reset(stmt);
    std::int64_t version = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    return version;
  }

  void Close() {
    // sqlite3_close refuses to close a handle that still has unfinalized statements, so these go
    // first.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3* db_ = nullptr;
  std::shared_ptr<Notifier> notifier_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  bool announce_ = false;
  // Differs from what DataVersion gives, which is 0 if no row comes back, so a wait before the
  // first RememberSeen reports a change at once.
  std::int64_t seenVersion_ = -1;
  std::uint64_t seenGeneration_ = 0;
};

}  // namespace

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path,
                                                 const OpenOptions& options) {
  return std::make_unique<SqliteConnection>(path, options);
}

}  // namespace telmira::queue
