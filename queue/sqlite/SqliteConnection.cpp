// The SQLite engine. Workers of one process on one file wake each other through a shared
// notifier; commits of other processes show in PRAGMA data_version, which a waiter polls.
#include "queue/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace telmira::queue {
namespace {

using std::chrono::milliseconds;

// How often a waiter looks at data_version for commits of other processes: short, so that a row
// queued by telmiractl or plain SQL waits no longer than this for its modem.
constexpr milliseconds kPollInterval{2};
// Prepared statements kept per connection.
constexpr std::size_t kMaxStatements = 256;

// What the connections of one process to one file share: the wake-up of waiting workers, and
// the turn to write. SQLite's own busy handler retries after growing sleeps, which lets one writer
// of many wait past any time-out while the others take turns; the threads of a process therefore
// queue for the write lock first, in the order they came.
struct Notifier {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;

  std::condition_variable turnChanged;
  std::uint64_t nextTicket = 0;
  std::uint64_t serving = 0;
  std::set<std::uint64_t> abandoned;  // tickets whose holders stopped waiting

  // False when the turn did not come within `patience`.
  bool TakeTurn(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex);
    const std::uint64_t ticket = nextTicket++;
    if (turnChanged.wait_for(lock, patience, [&] { return serving == ticket; })) return true;
    if (serving == ticket) return true;
    abandoned.insert(ticket);
    return false;
  }
  void EndTurn() {
    {
      std::lock_guard lock(mutex);
      ++serving;
      while (abandoned.erase(serving) > 0) ++serving;
    }
    turnChanged.notify_all();
  }
};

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

QueueError ErrorOf(sqlite3* db, int code, std::string_view doing) {
  const std::string message = std::string(doing) + ": " + sqlite3_errmsg(db);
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

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, const OpenOptions& options)
      : notifier_(NotifierFor(path)), busyTimeout_(options.busyTimeout) {
    const int opened =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
      QueueError error = db_ ? ErrorOf(db_, opened, "cannot open " + path)
                             : QueueError(QueueError::Kind::kUnavailable, "cannot open " + path);
      sqlite3_close(db_);
      db_ = nullptr;
      throw QueueError(QueueError::Kind::kUnavailable, error.what());
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, static_cast<int>(options.busyTimeout.count()));
    try {
      // The write-ahead log lets readers go on while one worker writes; FULL puts each commit on
      // the disk, so a row marked submitting stays marked after a power cut.
      // A process that queues one message and ends leaves the log for the service's next
      // checkpoint instead of folding it into the file on every close.
      sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      // Setting the journal mode needs the file to itself for a moment; a file in WAL mode stays
      // so, and asking again while the service writes would only find it busy.
      const auto mode = Query("PRAGMA journal_mode", {});
      if (mode.empty() || !mode[0][0] || *mode[0][0] != "wal") SetWal(options.busyTimeout);
      Script("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
      if (options.sqliteMaxPages > 0) {
        Script("PRAGMA max_page_count = " + std::to_string(options.sqliteMaxPages));
      }
    } catch (...) {
      Close();
      throw;
    }
  }

  ~SqliteConnection() override { Close(); }

  std::string_view Engine() const override { return "sqlite"; }

  std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params) override {
    sqlite3_stmt* stmt = Prepare(sql);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (std::size_t i = 0; i < params.size(); ++i) {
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
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        const int size = sqlite3_column_bytes(stmt, c);
        row[static_cast<std::size_t>(c)] =
            std::string(text ? text : "", static_cast<std::size_t>(size));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    return rows;
  }

  void Script(std::string_view sql) override {
    char* message = nullptr;
    const std::string text(sql);
    const int result = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (result != SQLITE_OK) throw ErrorOf(db_, result, "the queue refused a statement");
  }

  void BeginWrite() override {
    if (!notifier_->TakeTurn(busyTimeout_)) {
      throw QueueError(QueueError::Kind::kUnavailable,
                       "the queue stayed locked by the other writers of this process");
    }
    try {
      Script("BEGIN IMMEDIATE");
    } catch (...) {
      notifier_->EndTurn();
      throw;
    }
    writing_ = true;
    announce_ = false;
  }
  void BeginRead() override {
    Script("BEGIN");
    announce_ = false;
  }
  void Commit() override {
    Script("COMMIT");
    EndWriting();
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
    if (db_ && !sqlite3_get_autocommit(db_))
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    EndWriting();
  }

  std::string_view LockRowsSkippingLocked() const override { return {}; }
  void LockSchema() override {}  // BEGIN IMMEDIATE holds the one write lock already

  void AnnounceWork() override { announce_ = true; }

  void RememberSeen() override {
    seenVersion_ = DataVersion();
    std::lock_guard lock(notifier_->mutex);
    seenGeneration_ = notifier_->generation;
  }

  bool WaitForChange(milliseconds timeout, const std::atomic<bool>& interrupted) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (interrupted) return false;
      if (DataVersion() != seenVersion_) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      const auto slice =
          std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now);
      std::unique_lock lock(notifier_->mutex);
      if (notifier_->changed.wait_for(lock, slice,
                                      [&] { return notifier_->generation != seenGeneration_; })) {
        return true;
      }
    }
  }

  void PauseAfterFailure(milliseconds timeout, const std::atomic<bool>& interrupted) override {
    // SQLite has no connection to make again; a short pause keeps a retrying caller from spinning
    // on a locked or full file.
    const auto deadline = std::chrono::steady_clock::now() + std::min(timeout, milliseconds(100));
    while (!interrupted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
    }
  }

 private:
  sqlite3_stmt* Prepare(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found != statements_.end()) return found->second;
    // Statements whose text depends on a count (the ids of a renewal) would add up for ever.
    if (statements_.size() >= kMaxStatements) {
      for (auto& [text, old] : statements_) sqlite3_finalize(old);
      statements_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    const int prepared =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (prepared != SQLITE_OK) throw ErrorOf(db_, prepared, "the queue refused a statement");
    statements_.emplace(std::string(sql), stmt);
    return stmt;
  }

  // The first opening of a new file: WAL mode, waiting for another process that opens it too.
  void SetWal(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      try {
        Script("PRAGMA journal_mode = WAL");
        return;
      } catch (const QueueError& e) {
        if (e.kind() != QueueError::Kind::kUnavailable ||
            std::chrono::steady_clock::now() >= deadline) {
          throw;
        }
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  std::int64_t DataVersion() {
    sqlite3_stmt* stmt = Prepare("PRAGMA data_version");
    sqlite3_reset(stmt);
    std::int64_t version = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    return version;
  }

  void EndWriting() noexcept {
    if (!writing_) return;
    writing_ = false;
    notifier_->EndTurn();
  }

  void Close() {
    EndWriting();
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3* db_ = nullptr;
  std::shared_ptr<Notifier> notifier_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  bool announce_ = false;
  bool writing_ = false;
  std::chrono::milliseconds busyTimeout_;
  std::int64_t seenVersion_ = -1;
  std::uint64_t seenGeneration_ = 0;
};

}  // namespace

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path,
                                                 const OpenOptions& options) {
  return std::make_unique<SqliteConnection>(path, options);
}

}  // namespace telmira::queue
