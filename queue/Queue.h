// The durable message queue: the outbox that producers (telmiractl, gantrel, the HTTP API, plain
// SQL) fill and the modem workers of telmirad drain, the modems' reports and the inbox. One
// interface over both engines (SQLite, PostgreSQL); docs/queue-schema.md is the table layout.
//
// Threads: a Queue is one database connection and is used by one thread at a time. Give every
// worker thread a Queue of its own (OpenQueue once per thread). Interrupt() alone may be called
// from any thread.
//
// Errors: every call may throw QueueError. kUnavailable means the database could not be reached or
// the connection broke; nothing of the failed call was committed, the next call makes the
// connection again (with growing pauses between attempts, see OpenOptions) and the caller retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace telmira::queue {

// Times are milliseconds since 1970-01-01 00:00 UTC (the tables hold seconds, see the schema).
using Millis = std::int64_t;

// The life of an outbox row:
//
//   queued ──Claim──> claimed ──MarkSubmitting──> submitting ──MarkSent──> sent
//     ^  │              │  │                          │  │
//     │  │ Cancel       │  │ MarkFailed(final)        │  └─MarkFailed(final)──> failed
//     │  v              │  └──────────────> failed    │
//     │ cancelled       │                             ├─MarkUnknown / lease ended──> unknown
//     └─────────────────┴ ReleaseClaim, lease ended,  │
//       MarkFailed(retry) with attempts left ─────────┘  (unknown goes back to queued only when
//                                                        the row has resend_unknown set)
//
// A row whose recipient or text is not acceptable (inserted by hand) goes from queued straight to
// failed at its first Claim, with the reason in `error`.
enum class State { kQueued, kClaimed, kSubmitting, kSent, kFailed, kUnknown, kCancelled };

// "queued", "claimed", "submitting", "sent", "failed", "unknown", "cancelled".
std::string_view StateName(State state);
std::optional<State> ParseState(std::string_view name);
// Every state, in the order above.
const std::vector<State>& AllStates();
// sent, failed, cancelled: nothing changes the row's state any more (unknown may still be
// requeued).
bool IsFinal(State state);

// A message to queue.
struct NewMessage {
  std::string recipient;               // "+79261234567" or "0123456"; up to 20 digits
  std::string text;                    // UTF-8, not empty
  bool flash = false;                  // class 0, shown at once
  bool report = false;                 // ask the network for a delivery report
  std::optional<int> validityMinutes;  // empty: the modem's default
  std::string group;                   // empty: any modem
  int priority = 0;                    // higher first
  std::optional<Millis> notBefore;     // not sent before this time
  int maxAttempts = 3;                 // submissions tried before the row fails
  bool resendUnknown = false;          // an unknown row goes back to queued (may be sent twice)
  std::string source;                  // who queued it: "telmiractl", "gantrel", "http", ...
};

// An outbox row.
struct Message {
  std::int64_t id = 0;
  std::string recipient;
  std::string text;
  bool flash = false;
  bool report = false;
  std::optional<int> validityMinutes;
  std::string group;
  int priority = 0;
  std::optional<Millis> notBefore;
  State state = State::kQueued;
  int attempts = 0;  // submissions begun (MarkSubmitting)
  int maxAttempts = 3;
  bool resendUnknown = false;
  std::string source;
  std::string modem;   // the modem that took it last, empty before
  std::string worker;  // the worker that holds (or held) its lease
  std::optional<Millis> leaseUntil;
  std::vector<int> references;   // the +CMGS message reference of each part, in part order
  std::optional<int> errorCode;  // the +CMS ERROR code, when the modem gave one
  std::string error;             // why it failed or is unknown, in words
  // The time of each change; empty until it happened.
  Millis created = 0;
  Millis updated = 0;  // the last change of any kind
  std::optional<Millis> claimed;
  std::optional<Millis> submitting;
  std::optional<Millis> sent;
  std::optional<Millis> finished;  // failed, cancelled or unknown
  // The delivery report, once one came for every part ("delivered", "failed", ...), else empty;
  // "pending" while some parts have none yet.
  std::string reportState;
  std::optional<int> reportStatus;  // the TP-Status of the last report
  std::optional<Millis> reported;
};

// What a worker asks for in Claim.
struct ClaimRequest {
  std::string worker;  // unique per worker and host: "host1/1234/modem2"
  std::string modem;   // the modem's name, recorded in the row
  // The groups this modem serves; it takes rows of these groups and rows without a group.
  std::vector<std::string> groups;
  std::chrono::milliseconds lease{60000};
  int limit = 1;  // at most this many rows
};

struct ListFilter {
  std::optional<State> state;          // any when empty
  std::optional<Millis> changedSince;  // updated at or after
  std::size_t limit = 100;             // 0: no limit
  bool newestFirst = true;             // by id
};

enum class CancelOutcome { kCancelled, kNotFound, kNotQueued };

// What a worker reports about its modem (one row per modem name; the last report wins).
struct ModemReport {
  std::string name;
  std::string device;
  std::string host;
  std::string group;
  std::string state;  // "ready", "sending", "resting", "failed", "stopped"
  int signal = 99;    // +CSQ: 0..31, 99 not known
  std::string operatorName;
  std::string registration;  // "home", "roaming", "searching", "denied", ""
  std::string worker;
  std::string lastError;
  std::optional<Millis> lastErrorTime;
  // Kept by the queue, ignored in ReportModem: messages sent and failed on this modem (MarkSent,
  // MarkFailed count them), delivered (RecordReport), the time of the last report.
  std::int64_t sent = 0;
  std::int64_t failed = 0;
  std::int64_t delivered = 0;
  Millis updated = 0;
};

// A received message.
struct InboxMessage {
  std::int64_t id = 0;  // given by StoreInbox
  std::string sender;
  std::string text;  // UTF-8, as written
  std::string modem;
  std::string smsc;
  std::optional<Millis> sentTime;  // the service centre's time stamp
  Millis received = 0;             // 0 in StoreInbox: now
  int parts = 1;                   // the parts the message announced
  bool complete = true;            // false: some parts never came, the text has those that did
  // Made from the message's PDUs by the reader; a message with the key of one already stored for
  // the same modem is that message read again. Empty: no key.
  std::string key;
};

// A delivery report for one part, matched by modem and message reference.
struct DeliveryReport {
  std::string modem;
  int reference = 0;
  int status = 0;       // TP-Status
  std::string state;    // "delivered", "pending", "failed", "expired", "rejected"
  std::string meaning;  // the status in words
  std::optional<Millis> discharged;
};

class QueueError : public std::runtime_error {
 public:
  enum class Kind {
    kUnavailable,  // no connection; retry later
    kFull,         // the database or its disk is full; nothing was written
    kInvalid,      // a message or argument was refused; what() says which and why
    kSchema,       // the schema is newer than this program or could not be upgraded
    kOther,
  };
  QueueError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The checks every row passes: the reason a message cannot be queued, or empty when it can.
std::string CheckMessage(const NewMessage& message);

class Queue {
 public:
  virtual ~Queue() = default;

  // "sqlite" or "postgresql".
  virtual std::string_view Engine() const = 0;
  // The schema version this program created or upgraded to.
  virtual int SchemaVersion() = 0;
  // Now, by the clock the queue was opened with.
  virtual Millis Now() = 0;

  // --- producers ---------------------------------------------------------------------------------
  // Queues every message in one transaction, giving their ids in the same order. A message that
  // CheckMessage refuses throws kInvalid ("message 3: ...") and nothing is queued. The commit
  // wakes waiting workers.
  virtual std::vector<std::int64_t> Submit(const std::vector<NewMessage>& messages) = 0;
  std::int64_t Submit(const NewMessage& message) { return Submit(std::vector{message}).front(); }
  virtual std::optional<Message> Get(std::int64_t id) = 0;
  virtual std::vector<Message> List(const ListFilter& filter) = 0;
  // Cancels a queued row; `state`, when given, gets the row's state either way.
  virtual CancelOutcome Cancel(std::int64_t id, State* state = nullptr) = 0;
  virtual std::map<State, std::int64_t> CountByState() = 0;

  // --- workers -----------------------------------------------------------------------------------
  // In one transaction: ends expired leases (ExpireLeases), fails bad rows it meets, and takes up
  // to `limit` queued rows that are due (not_before passed) for this modem's groups, highest
  // priority first, then oldest. They become claimed by `worker` until now + lease. Two workers
  // never get the same row (SKIP LOCKED on PostgreSQL, one writer at a time on SQLite).
  virtual std::vector<Message> Claim(const ClaimRequest& request) = 0;
  // Extends the lease of every row of `ids` that `worker` still holds (claimed or submitting);
  // gives the ids it extended. A row missing from the answer is no longer the worker's: drop it.
  virtual std::vector<std::int64_t> RenewLease(const std::string& worker,
                                               const std::vector<std::int64_t>& ids,
                                               std::chrono::milliseconds lease) = 0;
  // claimed -> submitting, attempts + 1, committed when it returns. Call it before the first byte
  // of the PDU goes to the modem; false when the worker no longer holds the row: do not send.
  virtual bool MarkSubmitting(std::int64_t id, const std::string& worker) = 0;
  // submitting (or unknown, when the lease ran out while the modem answered) -> sent, with the
  // message reference of each part. false when the row is not the worker's. A worker that got
  // kUnavailable here keeps retrying: the modem has sent it.
  virtual bool MarkSent(std::int64_t id, const std::string& worker,
                        const std::vector<int>& references) = 0;
  // The modem refused it (`cmsCode` from +CMS ERROR, `reason` in words). With `retry` and attempts
  // left the row goes back to queued (any modem of its group may take it), else it ends failed.
  virtual bool MarkFailed(std::int64_t id, const std::string& worker, std::optional<int> cmsCode,
                          const std::string& reason, bool retry) = 0;
  // submitting -> unknown: the PDU may have gone out but no answer came (the modem went silent).
  // Goes back to queued instead when the row has resend_unknown.
  virtual bool MarkUnknown(std::int64_t id, const std::string& worker,
                           const std::string& reason) = 0;
  // claimed -> queued, attempts unchanged: the worker gives the row back unsent (its modem failed,
  // it stops). false when the row is not the worker's claim.
  virtual bool ReleaseClaim(std::int64_t id, const std::string& worker,
                            const std::string& reason) = 0;
  // Everything `worker` holds: claimed rows go back to queued, submitting rows become unknown.
  // Gives how many rows changed. For a worker that stops or whose modem disappeared.
  virtual int ReleaseWorker(const std::string& worker, const std::string& reason) = 0;
  // Rows whose lease ended: claimed -> queued, submitting -> unknown (queued with resend_unknown).
  // Claim does it too; gives how many rows changed.
  virtual int ExpireLeases() = 0;

  // Waits until rows may be waiting: true soon after a commit that queued or requeued rows (on
  // PostgreSQL by LISTEN/NOTIFY from any host, on SQLite from any process on that file), false
  // when `timeout` passed or Interrupt was called. A worker calls Claim after it either way: the
  // wait is a hint, the slow poll of the fallback is the caller's timeout.
  virtual bool WaitForWork(std::chrono::milliseconds timeout) = 0;
  // Thread-safe: ends a WaitForWork in progress (or the next one) early, returning false.
  virtual void Interrupt() = 0;
  // Thread-safe: how many WaitForWork calls have begun to wait. Once the count has gone up, a
  // commit that queues a due row, or Interrupt, ends that wait: a caller on another thread can
  // tell that the worker is waiting before it commits (the tests do).
  virtual std::uint64_t WaitsBegun() const = 0;

  // --- modems ------------------------------------------------------------------------------------
  virtual void ReportModem(const ModemReport& report) = 0;
  virtual std::vector<ModemReport> Modems() = 0;

  // --- received messages and delivery reports ----------------------------------------------------
  // Stores a received message, committed when it returns, and gives its id. A message whose key is
  // already stored for its modem writes nothing and gives the stored message's id.
  virtual std::int64_t StoreInbox(const InboxMessage& message) = 0;
  // Newest first, received at or after `since`.
  virtual std::vector<InboxMessage> Inbox(std::optional<Millis> since, std::size_t limit) = 0;
  // Records the report against the part of the most recent sent row of that modem with that
  // reference; the row's report_state becomes the report's state once every part has one
  // ("delivered" only when all parts are). Gives the row's id, or empty when no row matched.
  virtual std::optional<std::int64_t> RecordReport(const DeliveryReport& report) = 0;
};

// How a queue is opened.
struct OpenOptions {
  // Milliseconds since 1970 UTC; the system clock when empty. Tests set their own to expire leases.
  std::function<Millis()> clock;
  // SQLite: how long a writer waits for another one before kUnavailable.
  std::chrono::milliseconds busyTimeout{10000};
  // Reconnecting: the first pause after a failed attempt, doubled up to the longest.
  std::chrono::milliseconds reconnectFirst{200};
  std::chrono::milliseconds reconnectLongest{10000};
  // Create the tables or upgrade them in place (false: refuse a database without the schema).
  bool createSchema = true;
  // SQLite: the most pages the file may grow to (0: no limit). A full file is refused like a full
  // disk (kFull), which is how the tests fill one.
  std::int64_t sqliteMaxPages = 0;
};

}  // namespace telmira::queue
