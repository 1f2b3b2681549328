// The queue's operations as SQL. Placeholders are $1, $2, ...; every statement runs unchanged on
// SQLite and PostgreSQL, apart from the row locks of a claim (LockRowsSkippingLocked).
#include "queue/SqlQueue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "queue/Schema.h"

namespace telmira::queue {
namespace {

using std::chrono::milliseconds;

// The order of these names is a contract with ReadMessage, which reads the 29 fields by position,
// 0 (id) to 28 (reported_at). Get, List and Claim select exactly this list, so a column added or
// moved here must move the indexes there as well.
constexpr std::string_view kColumns =
    "id, recipient, text, flash, report, validity, modem_group, priority, not_before, state, "
    "attempts, max_attempts, resend_unknown, source, modem, worker, lease_until, refs, "
    "error_code, error, created_at, updated_at, claimed_at, submitting_at, sent_at, finished_at, "
    "report_state, report_status, reported_at";

// Times are milliseconds in memory and seconds with a fraction in the database: 1500 becomes 1.5.
// ParseTime is the way back.
Param Seconds(Millis ms) { return static_cast<double>(ms) / 1000.0; }
Param Int(std::int64_t value) { return value; }
// Makes an owned copy, so that the parameter does not depend on how long the viewed text lives.
Param Text(std::string_view value) { return std::string(value); }
// An absent time gives an empty Param rather than 0, which would be a real time, the start of
// 1970.
Param OptionalSeconds(const std::optional<Millis>& ms) { return ms ? Seconds(*ms) : Param{}; }

// Accepts a cell only when the number takes up the whole text: "12" gives 12, "3.0" gives 3, while
// "12abc" and "3.5" give nothing. The caller chooses what nothing means.
std::optional<std::int64_t> ParseInteger(const Cell& cell) {
  if (!cell) return std::nullopt;
  const std::string& s = *cell;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error == std::errc() && end == s.data() + s.size()) return value;
  // SQLite gives a REAL that holds a whole number as "3.0".
  char* stop = nullptr;
  // Also reached when the integer was too large for 64 bits. The limit of 9e15 lies below 2^53, so
  // each whole number let through is held exactly by the double and the cast cannot overflow;
  // "99999999999999999999" is refused here.
  const double real = std::strtod(s.c_str(), &stop);
  if (!s.empty() && stop == s.c_str() + s.size() && std::isfinite(real) &&
      real == std::floor(real) && std::fabs(real) < 9e15) {
    return static_cast<std::int64_t>(real);
  }
  return std::nullopt;
}

// Turns seconds into milliseconds, "1.5" into 1500. NULL, empty text, trailing characters,
// infinities and NaN give nothing. The bound of 1e13 seconds keeps the product at 1e16 or less,
// well within 64 bits.
std::optional<Millis> ParseTime(const Cell& cell) {
  if (!cell || cell->empty()) return std::nullopt;
  char* stop = nullptr;
  const double seconds = std::strtod(cell->c_str(), &stop);
  if (stop != cell->c_str() + cell->size() || !std::isfinite(seconds) ||
      std::fabs(seconds) > 1e13) {
    return std::nullopt;
  }
  // Rounds instead of truncating, because a decimal fraction is seldom exact in binary and a
  // product just below the whole millisecond would otherwise lose one.
  return static_cast<Millis>(std::llround(seconds * 1000.0));
}

// NULL and empty text become the same here; a caller that must tell them apart has to look at the
// cell itself.
std::string Str(const Cell& cell) { return cell ? *cell : std::string(); }

// {17, 18} becomes "17,18" and no references give an empty string. SplitReferences reads the same
// form.
std::string JoinReferences(const std::vector<int>& references) {
  std::string out;
  for (int reference : references) {
    if (!out.empty()) out += ',';
    out += std::to_string(reference);
  }
  return out;
}

// Items that do not begin with a number are passed over, so "17,x,18" gives 17 and 18. A damaged
// list therefore does not make the row unreadable.
std::vector<int> SplitReferences(std::string_view text) {
  std::vector<int> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    int value = 0;
    if (std::from_chars(item.data(), item.data() + item.size(), value).ec == std::errc()) {
      out.push_back(value);
    }
    // Needed to end the loop: npos + 1 wraps round to 0, which would remove nothing and read the
    // last item for ever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Reads a row of kColumns. Gives the reason when a field holds what no program wrote (a row
// inserted by hand with a number that is no number), else empty.
std::string ReadMessage(const Row& row, Message& m) {
  // Holds the first problem found. Reading goes on after it with fallback values, so that the
  // message is filled in as far as possible and Claim has the id with which to fail the row.
  std::string bad;
  // NULL gives the fallback without complaint; text that is no whole number gives the fallback and
  // a reason.
  auto integer = [&](std::size_t i, std::string_view name, std::int64_t fallback) {
    if (!row[i]) return fallback;
    if (auto value = ParseInteger(row[i])) return *value;
    if (bad.empty()) bad = "the " + std::string(name) + " \"" + *row[i] + "\" is not a number";
    return fallback;
  };
  // Unlike ParseTime alone, this tells a missing time from a wrong one: NULL is accepted, while an
  // empty text or a word is reported.
  auto time = [&](std::size_t i, std::string_view name) -> std::optional<Millis> {
    if (!row[i]) return std::nullopt;
    if (auto value = ParseTime(row[i])) return value;
    if (bad.empty()) {
      bad = "the " + std::string(name) + " \"" + *row[i] + "\" is not a time in seconds since 1970";
    }
    return std::nullopt;
  };
  m.id = integer(0, "id", 0);
  m.recipient = Str(row[1]);
  m.text = Str(row[2]);
  m.flash = integer(3, "flash", 0) != 0;
  m.report = integer(4, "report", 0) != 0;
  // Tested for NULL first so that the optional stays unset; the fallback of integer() would turn
  // "no validity given" into a validity of 0. The error code and report status below are handled
  // alike.
  if (row[5]) m.validityMinutes = static_cast<int>(integer(5, "validity", 0));
  m.group = Str(row[6]);
  const std::int64_t priority = integer(7, "priority", 0);
  if (priority < -1000000000 || priority > 1000000000) {
    if (bad.empty()) bad = "the priority " + std::to_string(priority) + " is out of range";
  }
  // The clamp keeps the cast to int well defined even for a row already found bad: a priority of
  // 5000000000 is reported above and held as 1000000000.
  m.priority = static_cast<int>(std::clamp<std::int64_t>(priority, -1000000000, 1000000000));
  m.notBefore = time(8, "not_before");
  // A state name this program does not know reads as queued and is not reported as a problem.
  m.state = ParseState(Str(row[9])).value_or(State::kQueued);
  m.attempts = static_cast<int>(integer(10, "attempts", 0));
  m.maxAttempts = static_cast<int>(integer(11, "max_attempts", 3));
  m.resendUnknown = integer(12, "resend_unknown", 0) != 0;
  m.source = Str(row[13]);
  m.modem = Str(row[14]);
  m.worker = Str(row[15]);
  m.leaseUntil = time(16, "lease_until");
  m.references = SplitReferences(Str(row[17]));
  if (row[18]) m.errorCode = static_cast<int>(integer(18, "error_code", 0));
  m.error = Str(row[19]);
  m.created = time(20, "created_at").value_or(0);
  // A row without a readable update time counts as last changed when it was created.
  m.updated = time(21, "updated_at").value_or(m.created);
  m.claimed = time(22, "claimed_at");
  m.submitting = time(23, "submitting_at");
  m.sent = time(24, "sent_at");
  m.finished = time(25, "finished_at");
  m.reportState = Str(row[26]);
  if (row[27]) m.reportStatus = static_cast<int>(integer(27, "report_status", 0));
  m.reported = time(28, "reported_at");
  return bad;
}

// Why a queued row cannot be sent, or empty: what ReadMessage found, then the checks of Submit.
std::string CheckRow(const Row& row, Message& m) {
  // The reading problem comes first, since the checks below would otherwise judge fallback values
  // instead of what the row holds.
  if (std::string why = ReadMessage(row, m); !why.empty()) return why;
  // Rows may be inserted with plain SQL and so never pass through Submit. Running the same
  // CheckMessage over the fields it is given here holds them to the same rules before a modem gets
  // them.
  NewMessage n;
  n.recipient = m.recipient;
  n.text = m.text;
  n.validityMinutes = m.validityMinutes;
  n.maxAttempts = m.maxAttempts;
  return CheckMessage(n);
}

// "$3, $4, $5" for `count` values appended to `params`.
template <typename Values>
std::string Placeholders(std::vector<Param>& params, const Values& values) {
  // Numbering continues from what `params` already holds: with one parameter present, two values
  // give "$2, $3". An empty list gives empty text, and "IN ()" is not valid SQL in PostgreSQL, so
  // callers test for that first.
  std::string out;
  for (const auto& value : values) {
    params.emplace_back(value);
    if (!out.empty()) out += ", ";
    out += "$" + std::to_string(params.size());
  }
  return out;
}

// Keeps the queue in the outbox table and moves each message through its states there. Claim takes
// queued rows under a lease, MarkSubmitting records that sending begins, and MarkSent, MarkFailed
// or MarkUnknown records the outcome. These steps match on id, worker and expected state together,
// so a worker that has lost a row gets false and changes nothing. Leases return rows from workers
// that stopped: a claimed row is queued again, a submitting one may have gone out and becomes
// unknown unless it permits a resend. WaitForWork sleeps between claims and relies on the groups
// of the last one.
class SqlQueue final : public Queue {
 public:
  SqlQueue(std::unique_ptr<Connection> connection, const OpenOptions& options)
      : db_(std::move(connection)), options_(options) {
    // With createSchema the tables are created or upgraded; without it the database is left as it
    // is and its version merely read, which is why the checks below are needed.
    version_ = options_.createSchema ? UpgradeSchema(*db_, SchemaSteps()) : ReadSchemaVersion(*db_);
    if (version_ == 0) {
      throw QueueError(QueueError::Kind::kSchema, "the database holds no queue");
    }
    // Refuses an older schema as well as a newer one, because the statements below name columns of
    // the current version. The version is read once and then kept for SchemaVersion.
    if (version_ != CurrentSchemaVersion()) {
      throw QueueError(QueueError::Kind::kSchema,
                       "the queue's schema is version " + std::to_string(version_) +
                           ", this program needs " + std::to_string(CurrentSchemaVersion()));
    }
  }

  std::string_view Engine() const override { return db_->Engine(); }
  int SchemaVersion() override { return version_; }

  // Wall-clock milliseconds since 1970, as stored in the rows and compared between programs. A
  // clock given in the options replaces it, for stored times and due times alike; the length of a
  // wait is measured with the steady clock instead.
  Millis Now() override {
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::vector<std::int64_t> Submit(const std::vector<NewMessage>& messages) override {
    // The whole batch is checked before the transaction begins, so one bad message means that none
    // is stored. Messages are counted from 1 in the error, and a lone message gets the bare
    // reason.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (std::string why = CheckMessage(messages[i]); !why.empty()) {
        throw QueueError(
            QueueError::Kind::kInvalid,
            messages.size() == 1 ? why : "message " + std::to_string(i + 1) + ": " + why);
      }
    }
    std::vector<std::int64_t> ids;
    ids.reserve(messages.size());
    if (messages.empty()) return ids;
    const Millis now = Now();
    // One transaction for the batch: other connections see all of its messages or none. They share
    // one time, and $12 is used twice so that a new row has equal creation and update times.
    Write([&] {
      for (const NewMessage& m : messages) {
        const auto rows = db_->Query(
            "INSERT INTO outbox (recipient, text, flash, report, validity, modem_group, priority, "
            "not_before, max_attempts, resend_unknown, source, created_at, updated_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $12) RETURNING id",
            {Text(m.recipient), Text(m.text), Int(m.flash), Int(m.report),
             m.validityMinutes ? Int(*m.validityMinutes) : Param{}, Text(m.group), Int(m.priority),
             OptionalSeconds(m.notBefore), Int(m.maxAttempts), Int(m.resendUnknown), Text(m.source),
             Seconds(now)});
        ids.push_back(ParseInteger(rows.at(0).at(0)).value_or(0));
      }
      db_->AnnounceWork();
    });
    return ids;
  }

  std::optional<Message> Get(std::int64_t id) override {
    const auto rows =
        db_->Query("SELECT " + std::string(kColumns) + " FROM outbox WHERE id = $1", {Int(id)});
    if (rows.empty()) return std::nullopt;
    Message m;
    // The reason ReadMessage returns is dropped on purpose here and in List: a row with a bad
    // field can still be looked at, with fallbacks in place of what could not be read. Failing
    // such a row is left to Claim.
    ReadMessage(rows[0], m);
    return m;
  }

  std::vector<Message> List(const ListFilter& filter) override {
    std::vector<Param> params;
    // "WHERE 1 = 1" lets each filter be appended as " AND ..." whether or not another came before
    // it. The placeholder number is the size of `params` after the push, so text and values stay
    // in step.
    std::string sql = "SELECT " + std::string(kColumns) + " FROM outbox WHERE 1 = 1";
    if (filter.state) {
      params.push_back(Text(StateName(*filter.state)));
      sql += " AND state = $" + std::to_string(params.size());
    }
    if (filter.changedSince) {
      params.push_back(Seconds(*filter.changedSince));
      sql += " AND updated_at >= $" + std::to_string(params.size());
    }
    sql += filter.newestFirst ? " ORDER BY id DESC" : " ORDER BY id";
    // A limit of 0 means no limit.
    if (filter.limit > 0) {
      params.push_back(Int(static_cast<std::int64_t>(filter.limit)));
      sql += " LIMIT $" + std::to_string(params.size());
    }
    std::vector<Message> out;
    for (const Row& row : db_->Query(sql, params)) {
      Message m;
      ReadMessage(row, m);
      out.push_back(std::move(m));
    }
    return out;
  }

  CancelOutcome Cancel(std::int64_t id, State* state) override {
    CancelOutcome outcome = CancelOutcome::kNotFound;
    const Millis now = Now();
    Write([&] {
      // The state is tested in the UPDATE itself, so a cancel and a claim cannot both win the same
      // row: whichever changes it first leaves the other without a match.
      const auto done = db_->Query(
          "UPDATE outbox SET state = 'cancelled', finished_at = $2, updated_at = $2 "
          "WHERE id = $1 AND state = 'queued' RETURNING id",
          {Int(id), Seconds(now)});
      if (!done.empty()) {
        outcome = CancelOutcome::kCancelled;
        if (state) *state = State::kCancelled;
        return;
      }
      // Reached when nothing was cancelled, to tell a missing message from one that is past
      // queued. For a missing one `*state` is left untouched.
      const auto rows = db_->Query("SELECT state FROM outbox WHERE id = $1", {Int(id)});
      if (rows.empty()) return;
      outcome = CancelOutcome::kNotQueued;
      if (state) *state = ParseState(Str(rows[0][0])).value_or(State::kQueued);
    });
    return outcome;
  }

  std::map<State, std::int64_t> CountByState() override {
    std::map<State, std::int64_t> counts;
    // GROUP BY gives no row for a state without messages, so each state starts at 0 and is present
    // in the result. Rows whose state name is unknown are not counted.
    for (State s : AllStates()) counts[s] = 0;
    for (const Row& row : db_->Query("SELECT state, count(*) FROM outbox GROUP BY state")) {
      if (auto s = ParseState(Str(row[0]))) counts[*s] = ParseInteger(row[1]).value_or(0);
    }
    return counts;
  }

  std::vector<Message> Claim(const ClaimRequest& request) override {
    if (request.worker.empty())
      throw QueueError(QueueError::Kind::kInvalid, "a claim names no worker");
    std::vector<Message> claimed;
    // Kept for WaitForWork, which wakes for rows of these groups; a claim therefore has to come
    // before a wait that should see grouped messages.
    groups_ = request.groups;
    const Millis now = Now();
    const Millis until = now + request.lease.count();
    Write([&] {
      // Done first and in the same transaction, so that messages whose worker stopped are queued
      // again in time to be taken by this very claim.
      ExpireLeasesAt(now);
      db_->RememberSeen();
      // A claim for no messages still expires leases, marks what was seen and sets the groups for
      // the next wait.
      if (request.limit <= 0) return;
      // Each further pass follows one that moved at least one bad row from queued to failed, so
      // the loop makes progress and ends.
      for (;;) {
        std::vector<Param> params{Seconds(now)};
        std::string sql = "SELECT " + std::string(kColumns) +
                          " FROM outbox WHERE state = 'queued' AND (not_before IS NULL OR "
                          "not_before <= $1 OR " +
                          std::string(NotNumber("not_before")) + ") AND (modem_group = ''";
        // Rows without a group suit any worker; the list adds the worker's own groups. $1 is the
        // time, groups start at $2 and the limit comes last: two groups take $2 and $3, the limit
        // $4.
        if (!request.groups.empty()) {
          sql += " OR modem_group IN (" + Placeholders(params, request.groups) + ")";
        }
        // What is still missing, not the whole limit. With a limit of 5 and 2 bad rows among the
        // first 5, three are claimed and the next pass asks for 2.
        const std::size_t want = static_cast<std::size_t>(request.limit) - claimed.size();
        params.push_back(Int(static_cast<std::int64_t>(want)));
        sql += ") ORDER BY priority DESC, id LIMIT $" + std::to_string(params.size()) +
               std::string(db_->LockRowsSkippingLocked());
        const auto rows = db_->Query(sql, params);
        bool failedAny = false;
        for (const Row& row : rows) {
          Message m;
          if (std::string why = CheckRow(row, m); !why.empty()) {
            failedAny = true;
            // The bad row is failed with its reason instead of being skipped; left queued, it
            // would take a place in the limit at each later claim.
            db_->Query(
                "UPDATE outbox SET state = 'failed', error = $2, finished_at = $3, "
                "updated_at = $3 WHERE id = $1",
                {Int(m.id), Text(why), Seconds(now)});
            continue;
          }
          db_->Query(
              "UPDATE outbox SET state = 'claimed', worker = $2, modem = $3, lease_until = $4, "
              "claimed_at = $5, updated_at = $5 WHERE id = $1",
              {Int(m.id), Text(request.worker), Text(request.modem), Seconds(until), Seconds(now)});
          // Repeats in memory what the UPDATE wrote, so that the caller gets the row as it now
          // stands without a second read. `attempts` is unchanged, as it is counted in
          // MarkSubmitting.
          m.state = State::kClaimed;
          m.worker = request.worker;
          m.modem = request.modem;
          m.leaseUntil = until;
          m.claimed = now;
          m.updated = now;
          claimed.push_back(std::move(m));
        }
        // Bad rows took places of the limit: look again past them.
        if (!failedAny || rows.size() < want ||
            claimed.size() >= static_cast<std::size_t>(request.limit)) {
          break;
        }
      }
    });
    return claimed;
  }

  std::vector<std::int64_t> RenewLease(const std::string& worker,
                                       const std::vector<std::int64_t>& ids,
                                       milliseconds lease) override {
    std::vector<std::int64_t> renewed;
    // Avoids an empty IN list, and a transaction with nothing to do.
    if (ids.empty()) return renewed;
    const Millis now = Now();
    Write([&] {
      // $1 is the worker and $2 the new end of the lease, so the ids begin at $3. The lease runs
      // from now, not from its former end, and updated_at stays as it was, so a renewal does not
      // show up as a change in List.
      std::vector<Param> params{Text(worker), Seconds(now + lease.count())};
      const std::string sql =
          "UPDATE outbox SET lease_until = $2 WHERE worker = $1 AND state IN ('claimed', "
          "'submitting') AND id IN (" +
          Placeholders(params, ids) + ") RETURNING id";
      // The ids that come back are those the worker still holds; one that is missing has been
      // expired, finished or taken over.
      for (const Row& row : db_->Query(sql, params)) {
        renewed.push_back(ParseInteger(row[0]).value_or(0));
      }
    });
    // RETURNING promises no order, hence the sort.
    std::sort(renewed.begin(), renewed.end());
    return renewed;
  }

  // To be called before anything goes to the modem. Until then a lapsed lease simply queues the
  // message again; from here on it may have been sent. The attempt is counted now, so one that
  // ends in a crash counts too.
  bool MarkSubmitting(std::int64_t id, const std::string& worker) override {
    const Millis now = Now();
    bool done = false;
    Write([&] {
      done =
          !db_->Query(
                  "UPDATE outbox SET state = 'submitting', attempts = attempts + 1, "
                  "submitting_at = $3, updated_at = $3 WHERE id = $1 AND worker = $2 AND state = "
                  "'claimed' RETURNING id",
                  {Int(id), Text(worker), Seconds(now)})
               .empty();
      // A commit whose answer the connection lost may have gone through: the row is then this
      // worker's and submitting, and nothing has been sent yet.
      if (!done) done = HeldIn(id, worker, "submitting");
    });
    return done;
  }

  bool MarkSent(std::int64_t id, const std::string& worker,
                const std::vector<int>& references) override {
    const Millis now = Now();
    bool done = false;
    Write([&] {
      // 'unknown' is accepted beside 'submitting' because a lease can run out while the modem is
      // still busy. Such a row keeps its worker, so that worker can still report the success. The
      // CASE starts a delivery state of 'pending' just for messages that asked for a report.
      const auto rows = db_->Query(
          "UPDATE outbox SET state = 'sent', refs = $3, sent_at = $4, finished_at = $4, "
          "updated_at = $4, lease_until = NULL, report_state = CASE WHEN report <> 0 THEN "
          "'pending' ELSE NULL END WHERE id = $1 AND worker = $2 AND state IN ('submitting', "
          "'unknown') RETURNING modem",
          {Int(id), Text(worker), Text(JoinReferences(references)), Seconds(now)});
      if (rows.empty()) {
        // A repeated call finds the row sent already and answers true, but returns before the
        // parts are stored and the modem's counter is raised a second time.
        done = HeldIn(id, worker, "sent");
        return;
      }
      done = true;
      const std::string modem = Str(rows[0][0]);
      // One row per part, numbered from 1, with the reference the modem gave it. RecordReport
      // looks here to find the message a delivery report belongs to.
      for (std::size_t part = 0; part < references.size(); ++part) {
        db_->Query(
            "INSERT INTO outbox_parts (message_id, part, modem, reference, sent_at) "
            "VALUES ($1, $2, $3, $4, $5)",
            {Int(id), Int(static_cast<std::int64_t>(part + 1)), Text(modem), Int(references[part]),
             Seconds(now)});
      }
      CountOnModem(modem, "sent", now);
    });
    return done;
  }

  bool MarkFailed(std::int64_t id, const std::string& worker, std::optional<int> cmsCode,
                  const std::string& reason, bool retry) override {
    const Millis now = Now();
    bool done = false;
    Write([&] {
      const auto rows = db_->Query(
          "SELECT attempts, max_attempts, modem FROM outbox WHERE id = $1 AND worker = $2 AND "
          "state IN ('claimed', 'submitting')",
          {Int(id), Text(worker)});
      if (rows.empty()) return;
      done = true;
      const std::int64_t attempts = ParseInteger(rows[0][0]).value_or(0);
      // A limit that cannot be read counts as 1, which after one attempt leads to failed rather
      // than to another sending.
      const std::int64_t maxAttempts = ParseInteger(rows[0][1]).value_or(1);
      const Param code = cmsCode ? Int(*cmsCode) : Param{};
      // `attempts` already includes the one that failed: with a maximum of 3, the first and second
      // failures queue the message again and the third is final. Without `retry` the first failure
      // is final.
      if (retry && attempts < maxAttempts) {
        db_->Query(
            "UPDATE outbox SET state = 'queued', worker = NULL, lease_until = NULL, "
            "error_code = $2, error = $3, updated_at = $4 WHERE id = $1",
            {Int(id), code, Text(reason), Seconds(now)});
        db_->AnnounceWork();
        return;
      }
      db_->Query(
          "UPDATE outbox SET state = 'failed', lease_until = NULL, error_code = $2, error = $3, "
          "finished_at = $4, updated_at = $4 WHERE id = $1",
          {Int(id), code, Text(reason), Seconds(now)});
      CountOnModem(Str(rows[0][2]), "failed", now);
    });
    return done;
  }

  bool MarkUnknown(std::int64_t id, const std::string& worker, const std::string& reason) override {
    const Millis now = Now();
    bool done = false;
    Write([&] {
      // One statement decides by the row's own resend_unknown: queued again at the risk of a
      // second delivery, or unknown and finished. RETURNING gives the state after the change,
      // which shows below which way it went.
      const auto rows = db_->Query(
          "UPDATE outbox SET state = CASE WHEN resend_unknown <> 0 THEN 'queued' ELSE 'unknown' "
          "END, error = $3, updated_at = $4, finished_at = CASE WHEN resend_unknown <> 0 THEN "
          "NULL ELSE $4 END, lease_until = NULL WHERE id = $1 AND worker = $2 AND state = "
          "'submitting' RETURNING state",
          {Int(id), Text(worker), Text(reason), Seconds(now)});
      if (rows.empty()) return;
      done = true;
      if (Str(rows[0][0]) == "queued") {
        // A queued row belongs to no worker. An unknown one keeps its worker, which MarkSent needs
        // in order to match it later.
        db_->Query("UPDATE outbox SET worker = NULL WHERE id = $1", {Int(id)});
        db_->AnnounceWork();
      }
    });
    return done;
  }

  bool ReleaseClaim(std::int64_t id, const std::string& worker,
                    const std::string& reason) override {
    const Millis now = Now();
    bool done = false;
    Write([&] {
      // Applies to claimed rows alone: nothing has been sent for them, so they can go back without
      // a risk of sending twice, and no attempt is used up.
      done = !db_->Query(
                     "UPDATE outbox SET state = 'queued', worker = NULL, lease_until = NULL, "
                     "error = $3, updated_at = $4 WHERE id = $1 AND worker = $2 AND state = "
                     "'claimed' RETURNING id",
                     {Int(id), Text(worker), Text(reason), Seconds(now)})
                  .empty();
      if (done) db_->AnnounceWork();
    });
    return done;
  }

  int ReleaseWorker(const std::string& worker, const std::string& reason) override {
    const Millis now = Now();
    int changed = 0;
    // The two statements differ by what may have happened: claimed messages return to the queue
    // unsent, submitting ones may have gone out and follow their resend_unknown. The result counts
    // both kinds.
    Write([&] {
      changed += static_cast<int>(
          db_->Query(
                 "UPDATE outbox SET state = 'queued', worker = NULL, lease_until = NULL, "
                 "error = $2, updated_at = $3 WHERE worker = $1 AND state = 'claimed' RETURNING id",
                 {Text(worker), Text(reason), Seconds(now)})
              .size());
      changed +=
          static_cast<int>(db_->Query(UnknownOrRequeue("worker = $1 AND state = 'submitting'"),
                                      {Text(worker), Text(reason), Seconds(now)})
                               .size());
      if (changed > 0) db_->AnnounceWork();
    });
    return changed;
  }

  int ExpireLeases() override {
    const Millis now = Now();
    int changed = 0;
    // Opens the transaction that ExpireLeasesAt expects; Claim calls that one directly because it
    // is already inside its own.
    Write([&] { changed = ExpireLeasesAt(now); });
    return changed;
  }

  // Inside a write transaction.
  int ExpireLeasesAt(Millis now) {
    int changed = 0;
    {
      // Added to the inner SELECT, so that rows another connection has locked at the moment are
      // passed over where the engine supports that.
      const std::string lock(db_->LockRowsSkippingLocked());
      // The right-hand sides of an UPDATE see the row as it was, so the message can name the
      // worker although the same statement sets it to NULL.
      changed += static_cast<int>(
          db_->Query("UPDATE outbox SET state = 'queued', error = 'the lease of ' || worker || "
                     "' ran out before it sent', worker = NULL, lease_until = NULL, "
                     "updated_at = $1 WHERE id IN (SELECT id FROM outbox WHERE state = "
                     "'claimed' AND lease_until < $1" +
                         lock + ") RETURNING id",
                     {Seconds(now)})
              .size());
      // The same choice as in MarkUnknown: the modem may have taken the message, so it is sent
      // again just where the row permits that; otherwise it ends as unknown and keeps its worker.
      changed += static_cast<int>(
          db_->Query("UPDATE outbox SET state = CASE WHEN resend_unknown <> 0 THEN 'queued' "
                     "ELSE 'unknown' END, error = 'the lease of ' || worker || ' ran out while "
                     "it submitted', worker = CASE WHEN resend_unknown <> 0 THEN NULL ELSE "
                     "worker END, lease_until = NULL, finished_at = CASE WHEN resend_unknown <> 0 "
                     "THEN NULL ELSE $1 END, updated_at = $1 WHERE id IN (SELECT id FROM outbox "
                     "WHERE state = 'submitting' AND lease_until < $1" +
                         lock + ") RETURNING id",
                     {Seconds(now)})
              .size());
      if (changed > 0) db_->AnnounceWork();
    }
    return changed;
  }

  bool WaitForWork(milliseconds timeout) override {
    try {
      return WaitForWorkOnce(timeout);
    } catch (const QueueError& e) {
      // Other errors would not pass with time, so they go to the caller.
      if (e.kind() != QueueError::Kind::kUnavailable) throw;
      // The database is away: wait out the pause before the next attempt to reach it, so that a
      // caller that retries after this does not spin.
      db_->PauseAfterFailure(timeout, interrupted_);
      // An interrupt during the pause has done its work by ending this call; left set, it would
      // cut the next wait short as well.
      interrupted_ = false;
      return false;
    }
  }

  bool WaitForWorkOnce(milliseconds timeout) {
    // The end of the wait is kept on the steady clock, so that a change of the system time neither
    // stretches nor shortens it.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timeout;
    // A row that becomes due, or a lease that ends, before the time-out ends the wait then: the
    // queue adds no delay of its own to a not-before time.
    const Millis now = Now();
    bool timedWake = false;
    auto until = deadline;
    // The earliest moment at which time alone makes work: a queued row coming due, or the lease of
    // a held row ending. NULL comes back when there is neither, and the full time-out applies.
    const auto next = db_->Query(
        "SELECT min(t) FROM (SELECT min(not_before) AS t FROM outbox WHERE state = 'queued' AND "
        "not_before > $1 UNION ALL SELECT min(lease_until) AS t FROM outbox WHERE state IN "
        "('claimed', 'submitting')) AS due",
        {Seconds(now)});
    if (!next.empty()) {
      if (auto at = ParseTime(next[0][0])) {
        // Rows already due are excluded by the query, so this is in practice a lease that has
        // ended. The caller's next claim expires it.
        if (*at <= now) return true;
        // The wall-clock distance is carried over to the steady clock. The extra millisecond makes
        // sure the moment has passed on waking: a row due in 1500 ms wakes the caller after 1501.
        const auto wake = start + milliseconds(*at - now + 1);
        if (wake < until) {
          until = wake;
          timedWake = true;
        }
      }
    }
    // From here on a commit of another connection ends the wait: the engine compares with what
    // this connection saw at its last claim (SQLite) or has its notifications queued since it
    // began to listen (PostgreSQL; its first wait begins to listen and then looks at the rows).
    waitsBegun_.fetch_add(1);
    for (;;) {
      // Computed afresh on each pass, so wake-ups that bring no work do not lengthen the wait.
      // Less than a millisecond left counts as none.
      const auto left =
          std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
      // Reads and clears the flag in one step, so one Interrupt ends one wait. An interrupt that
      // came just before the wait is still found here.
      if (interrupted_.exchange(false)) return false;
      // True when the end was a due row or a lease, so that the caller claims; false for a plain
      // time-out.
      if (left.count() <= 0) return timedWake;
      if (!db_->WaitForChange(left, interrupted_)) continue;
      if (interrupted_.exchange(false)) return false;
      // Something committed; wake only when it left rows that are due for this worker's groups
      // (those of its last claim), so that rows no modem here serves wake nobody.
      db_->RememberSeen();
      // The time is taken again, since rows may have come due while this call slept.
      std::vector<Param> params{Seconds(Now())};
      std::string sql =
          "SELECT 1 FROM outbox WHERE state = 'queued' AND (not_before IS NULL OR not_before <= "
          "$1) AND (modem_group = ''";
      if (!groups_.empty()) sql += " OR modem_group IN (" + Placeholders(params, groups_) + ")";
      sql += ") LIMIT 1";
      if (!db_->Query(sql, params).empty()) return true;
    }
  }

  // Sets an atomic flag and touches neither the connection nor groups_, so it can be called from
  // another thread while WaitForWork is running.
  void Interrupt() override { interrupted_ = true; }
  std::uint64_t WaitsBegun() const override { return waitsBegun_.load(); }

  void ReportModem(const ModemReport& r) override {
    const Millis now = Now();
    Write([&] {
      // The counters sent, failed and delivered are left out of the update on purpose: they belong
      // to CountOnModem, and a status report must not reset them.
      db_->Query(
          "INSERT INTO modems (name, device, host, modem_group, state, signal, operator, "
          "registration, worker, last_error, last_error_at, updated_at) VALUES ($1, $2, $3, $4, "
          "$5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT (name) DO UPDATE SET device = $2, host "
          "= $3, modem_group = $4, state = $5, signal = $6, operator = $7, registration = $8, "
          "worker = $9, last_error = $10, last_error_at = $11, updated_at = $12",
          {Text(r.name), Text(r.device), Text(r.host), Text(r.group), Text(r.state), Int(r.signal),
           Text(r.operatorName), Text(r.registration), Text(r.worker), Text(r.lastError),
           OptionalSeconds(r.lastErrorTime), Seconds(now)});
    });
  }

  std::vector<ModemReport> Modems() override {
    std::vector<ModemReport> out;
    for (const Row& row : db_->Query(
             "SELECT name, device, host, modem_group, state, signal, operator, registration, "
             "worker, last_error, last_error_at, sent, failed, delivered, updated_at FROM modems "
             "ORDER BY name")) {
      ModemReport r;
      r.name = Str(row[0]);
      r.device = Str(row[1]);
      r.host = Str(row[2]);
      r.group = Str(row[3]);
      r.state = Str(row[4]);
      // 99 stands in for a missing signal; it is the value modems use for "not known or not
      // detectable".
      r.signal = static_cast<int>(ParseInteger(row[5]).value_or(99));
      r.operatorName = Str(row[6]);
      r.registration = Str(row[7]);
      r.worker = Str(row[8]);
      r.lastError = Str(row[9]);
      r.lastErrorTime = ParseTime(row[10]);
      r.sent = ParseInteger(row[11]).value_or(0);
      r.failed = ParseInteger(row[12]).value_or(0);
      r.delivered = ParseInteger(row[13]).value_or(0);
      r.updated = ParseTime(row[14]).value_or(0);
      out.push_back(std::move(r));
    }
    return out;
  }

  std::int64_t StoreInbox(const InboxMessage& m) override {
    std::int64_t id = 0;
    // A received time of 0 means not given, and the present time is used.
    const Millis received = m.received != 0 ? m.received : Now();
    Write([&] {
      // An empty key is stored as NULL. NULLs do not conflict with each other in a unique index,
      // so messages without a key are each stored, while those with one are stored once per modem.
      const Param key = m.key.empty() ? Param{} : Text(m.key);
      auto rows = db_->Query(
          "INSERT INTO inbox (sender, text, modem, smsc, sent_at, received_at, parts, dedupe_key, "
          "complete) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (modem, dedupe_key) "
          "DO NOTHING RETURNING id",
          {Text(m.sender), Text(m.text), Text(m.modem), Text(m.smsc), OptionalSeconds(m.sentTime),
           Seconds(received), Int(m.parts), key, Int(m.complete ? 1 : 0)});
      // No row came back because the message is there already. Its id is looked up, so that
      // storing it again gives the same answer as the first time.
      if (rows.empty()) {
        rows = db_->Query("SELECT id FROM inbox WHERE modem = $1 AND dedupe_key = $2",
                          {Text(m.modem), key});
      }
      id = rows.empty() ? 0 : ParseInteger(rows.at(0).at(0)).value_or(0);
    });
    return id;
  }

  std::vector<InboxMessage> Inbox(std::optional<Millis> since, std::size_t limit) override {
    std::vector<Param> params;
    std::string sql =
        "SELECT id, sender, text, modem, smsc, sent_at, received_at, parts, complete, dedupe_key "
        "FROM inbox";
    if (since) {
      params.push_back(Seconds(*since));
      // $1 can be fixed because this is the first parameter; the limit is $1 or $2 depending on
      // whether `since` was given.
      sql += " WHERE received_at >= $1";
    }
    sql += " ORDER BY id DESC";
    if (limit > 0) {
      params.push_back(Int(static_cast<std::int64_t>(limit)));
      sql += " LIMIT $" + std::to_string(params.size());
    }
    std::vector<InboxMessage> out;
    for (const Row& row : db_->Query(sql, params)) {
      InboxMessage m;
      m.id = ParseInteger(row[0]).value_or(0);
      m.sender = Str(row[1]);
      m.text = Str(row[2]);
      m.modem = Str(row[3]);
      m.smsc = Str(row[4]);
      m.sentTime = ParseTime(row[5]);
      m.received = ParseTime(row[6]).value_or(0);
      m.parts = static_cast<int>(ParseInteger(row[7]).value_or(1));
      m.complete = ParseInteger(row[8]).value_or(1) != 0;
      m.key = Str(row[9]);
      out.push_back(std::move(m));
    }
    return out;
  }

  std::optional<std::int64_t> RecordReport(const DeliveryReport& report) override {
    const Millis now = Now();
    std::optional<std::int64_t> matched;
    Write([&] {
      // The reference is one octet and comes round again: the most recent part sent with it
      // through that modem is the one reported.
      const auto parts = db_->Query(
          "SELECT message_id, part FROM outbox_parts WHERE modem = $1 AND reference = $2 "
          "ORDER BY sent_at DESC, message_id DESC LIMIT 1",
          {Text(report.modem), Int(report.reference)});
      if (parts.empty()) return;
      const Param id = Int(ParseInteger(parts[0][0]).value_or(0));
      matched = ParseInteger(parts[0][0]);
      db_->Query(
          "UPDATE outbox_parts SET report_state = $3, report_status = $4, report_meaning = $5, "
          "discharged_at = $6, reported_at = $7 WHERE message_id = $1 AND part = $2",
          {id, Text(Str(parts[0][1])), Text(report.state), Int(report.status), Text(report.meaning),
           OptionalSeconds(report.discharged), Seconds(now)});
      // Reads the states of all parts after the update above, so the new report is included in the
      // overall state.
      const auto states = db_->Query(
          "SELECT report_state, report_status FROM outbox_parts WHERE message_id = $1 ORDER BY "
          "part",
          {id});
      std::string overall = "delivered";
      // The row's status is the report's, unless a part failed: then that part's, so that the
      // row's status explains its state.
      std::int64_t status = report.status;
      bool failedPart = false;
      for (const Row& row : states) {
        const std::string s = Str(row[0]);
        if (s.empty() || s == "pending") {
          // Pending replaces delivered but not a failure: delivered and pending give pending,
          // while failed and pending stay failed. A message is thus delivered once its last part
          // is.
          if (overall == "delivered") overall = "pending";
        } else if (s != "delivered") {
          overall = s;  // one part that failed makes the message fail
          if (!failedPart) status = ParseInteger(row[1]).value_or(report.status);
          failedPart = true;
        }
      }
      // Read before the update below, which overwrites the state this is compared with.
      const auto before = db_->Query("SELECT report_state, modem FROM outbox WHERE id = $1", {id});
      db_->Query(
          "UPDATE outbox SET report_state = $2, report_status = $3, reported_at = $4, "
          "updated_at = $4 WHERE id = $1",
          {id, Text(overall), Int(status), Seconds(now)});
      // Counts the change to delivered, not the report, so a report that arrives twice does not
      // raise the modem's counter again.
      if (overall == "delivered" && !before.empty() && Str(before[0][0]) != "delivered") {
        CountOnModem(Str(before[0][1]), "delivered", now);
      }
    });
    return matched;
  }

 private:
  // A statement that ends what `where` selects among submitting rows: unknown, or queued again
  // when the row asks for that. $2 is the reason, $3 the time.
  static std::string UnknownOrRequeue(std::string_view where) {
    return "UPDATE outbox SET state = CASE WHEN resend_unknown <> 0 THEN 'queued' ELSE "
           "'unknown' END, error = $2, worker = CASE WHEN resend_unknown <> 0 THEN NULL ELSE "
           "worker END, lease_until = NULL, finished_at = CASE WHEN resend_unknown <> 0 THEN NULL "
           "ELSE $3 END, updated_at = $3 WHERE " +
           std::string(where) + " RETURNING id";
  }

  // SQLite keeps what a column cannot convert as text: a not-before that is no number must still
  // reach the claim, to be failed there instead of waiting for ever.
  std::string_view NotNumber(std::string_view column) const {
    (void)column;
    return db_->Engine() == "sqlite" ? "typeof(not_before) NOT IN ('real', 'integer')" : "FALSE";
  }

  // Lets a repeated step succeed: true when the row is already this worker's and in the state the
  // step leads to.
  bool HeldIn(std::int64_t id, const std::string& worker, std::string_view state) {
    return !db_->Query("SELECT 1 FROM outbox WHERE id = $1 AND worker = $2 AND state = $3",
                       {Int(id), Text(worker), Text(state)})
                .empty();
  }

  // Must run inside Write, so that the counter and the message's new state are stored together or
  // not at all.
  void CountOnModem(const std::string& modem, std::string_view counter, Millis now) {
    if (modem.empty()) return;
    const std::string c(counter);
    // A column name cannot be a parameter, so `counter` is joined into the text and must be one of
    // the fixed names used here. A modem not yet reported gets a row that starts at 1. The prefix
    // "modems." says that the stored value is meant, which PostgreSQL requires here. An existing
    // row keeps its updated_at, the time of its last ReportModem.
    db_->Query("INSERT INTO modems (name, " + c +
                   ", updated_at) VALUES ($1, 1, $2) ON CONFLICT "
                   "(name) DO UPDATE SET " +
                   c + " = modems." + c + " + 1",
               {Text(modem), Seconds(now)});
  }

  template <typename Body>
  void Write(Body body) {
    // Outside the try: when the transaction cannot begin there is nothing to roll back. Once
    // begun, an exception from the body or from the commit rolls it back and goes on to the
    // caller, so results the body had gathered are not returned.
    db_->BeginWrite();
    try {
      body();
      db_->Commit();
    } catch (...) {
      db_->Rollback();
      throw;
    }
  }

  std::unique_ptr<Connection> db_;
  OpenOptions options_;
  int version_ = 0;
  std::vector<std::string> groups_;  // of the last claim: what WaitForWork waits for
  // Atomic, like the counter below, because Interrupt and WaitsBegun may run beside a wait in
  // another thread. groups_ has no such protection, so Claim and WaitForWork must not run at the
  // same time on one object.
  std::atomic<bool> interrupted_{false};
  std::atomic<std::uint64_t> waitsBegun_{0};
};

}  // namespace

// Takes over the connection. The constructor may upgrade the schema and throws QueueError when the
// database holds no queue or one of another version, so a queue that is returned is ready for use.
std::unique_ptr<Queue> MakeSqlQueue(std::unique_ptr<Connection> connection,
                                    const OpenOptions& options) {
  return std::make_unique<SqlQueue>(std::move(connection), options);
}

}  // namespace telmira::queue
