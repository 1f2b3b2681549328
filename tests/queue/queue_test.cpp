// The queue on both engines: the life of a row, claiming, leases, bad rows inserted by hand,
// wake-up, the schema's upgrade, and the modems, reports and inbox the service keeps in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "queue/Schema.h"
#include "tests/queue/queue_engines.h"

namespace telmira::testing {
namespace {

using queue::ClaimRequest;
using queue::Millis;
using queue::QueueError;
using queue::State;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::HasSubstr;

// Keeps the order of the rows, so comparing the result with a vector checks the claim order as
// well as which rows were taken.
std::vector<std::int64_t> Ids(const std::vector<queue::Message>& messages) {
  std::vector<std::int64_t> ids;
  for (const auto& m : messages) ids.push_back(m.id);
  return ids;
}

using QueueLife = QueueTest;

// Each Advance between two calls gives that step a time of its own: claimed at 1 s, submitting at
// 2 s, sent at 4 s after kStart. A time written to the wrong column would show up in the checks at
// the end.
TEST_P(QueueLife, ARowGoesFromQueuedToSentWithItsReferencesAndTimes) {
  auto m = Message("+491701234567", std::string(400, 'x'));  // three parts
  m.flash = true;
  m.report = true;
  m.validityMinutes = 1440;
  m.source = "test";
  const std::int64_t id = queue_->Submit(m);

  Advance(seconds(1));
  auto rows = queue_->Claim(Worker("w1"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].state, State::kClaimed);
  EXPECT_EQ(rows[0].text, std::string(400, 'x'));
  EXPECT_TRUE(rows[0].flash);
  EXPECT_EQ(rows[0].validityMinutes, 1440);
  // Worker() sets no lease, so this pins the default: claimed at kStart + 1000, held for 60000 ms
  // more.
  EXPECT_EQ(rows[0].leaseUntil, kStart + 1000 + 60000);
  EXPECT_TRUE(queue_->Claim(Worker("w2")).empty()) << "one row, one claim";

  Advance(seconds(1));
  ASSERT_TRUE(queue_->MarkSubmitting(id, "w1"));
  Advance(seconds(2));
  // One reference for each of the three parts; Get must return them in the same order.
  ASSERT_TRUE(queue_->MarkSent(id, "w1", {17, 18, 19}));

  const auto row = queue_->Get(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, State::kSent);
  EXPECT_EQ(row->attempts, 1);
  EXPECT_EQ(row->modem, "modem-w1");
  EXPECT_EQ(row->references, (std::vector<int>{17, 18, 19}));
  EXPECT_EQ(row->source, "test");
  EXPECT_EQ(row->created, kStart);
  EXPECT_EQ(row->claimed, kStart + 1000);
  EXPECT_EQ(row->submitting, kStart + 2000);
  EXPECT_EQ(row->sent, kStart + 4000);
  // The message asked for a report and none has come yet, so the state is pending as soon as the
  // row is sent.
  EXPECT_EQ(row->reportState, "pending");
  // A finished row holds no lease, so a later claim has nothing to expire on it.
  EXPECT_FALSE(row->leaseUntil);

  // ReportModem was not called here: the entry and its count come from the queue's own handling of
  // the row.
  const auto modems = queue_->Modems();
  ASSERT_EQ(modems.size(), 1u);
  EXPECT_EQ(modems[0].name, "modem-w1");
  EXPECT_EQ(modems[0].sent, 1);

  const auto counts = queue_->CountByState();
  EXPECT_EQ(counts.at(State::kSent), 1);
  // at() throws for a missing key, so the counts must hold an entry for a state even when no row
  // is in it.
  EXPECT_EQ(counts.at(State::kQueued), 0);
}

// The five rows differ in priority, due time and group. The ids come back in the order of the
// batch: low is ids[0], high ids[1], later ids[2], other ids[3] and mine ids[4].
TEST_P(QueueLife, GroupsPriorityAndNotBeforeChooseWhatAModemTakes) {
  auto low = Message("1001", "low");
  auto high = Message("1002", "high");
  high.priority = 5;
  auto later = Message("1003", "later");
  later.priority = 9;
  later.notBefore = kStart + 60000;
  auto other = Message("1004", "for the other group");
  other.group = "g2";
  other.priority = 9;
  auto mine = Message("1005", "for my group");
  mine.group = "g1";
  const auto ids = queue_->Submit({low, high, later, other, mine});

  ClaimRequest g1 = Worker("w1", {"g1"});
  // The limit is larger than the number of rows, so whatever is left out was left out by its group
  // or its due time and not by the limit.
  g1.limit = 10;
  // Highest priority first, then the oldest; not the row of g2 nor the one not yet due.
  EXPECT_EQ(Ids(queue_->Claim(g1)), (std::vector<std::int64_t>{ids[1], ids[0], ids[4]}));
  EXPECT_TRUE(queue_->Claim(g1).empty());

  // The clock now stands at exactly kStart + 60000, the row's notBefore: a row is due at that very
  // millisecond, not one later.
  Advance(minutes(1));
  EXPECT_EQ(Ids(queue_->Claim(g1)), (std::vector<std::int64_t>{ids[2]}));
  // A modem without groups takes only rows without one.
  EXPECT_TRUE(queue_->Claim(Worker("w0")).empty());
  // The row of g2 had the highest priority all along and is still queued, so the earlier claims
  // passed over it without changing it.
  EXPECT_EQ(Ids(queue_->Claim(Worker("w2", {"g2"}))), (std::vector<std::int64_t>{ids[3]}));
}

TEST_P(QueueLife, CancelTakesOnlyAQueuedRow) {
  const auto ids = queue_->Submit({Message("111", "a"), Message("222", "b")});
  // Two rows are queued and one is taken, because Worker() leaves the limit at its default of 1.
  // With equal priorities the older row goes first.
  ASSERT_EQ(queue_->Claim(Worker("w1")).size(), 1u);  // takes ids[0]

  State state = State::kQueued;
  // Cancel also writes the row's state through the pointer: the new state after a cancel, and the
  // state that prevented it after a refusal.
  EXPECT_EQ(queue_->Cancel(ids[1], &state), queue::CancelOutcome::kCancelled);
  EXPECT_EQ(state, State::kCancelled);
  EXPECT_EQ(queue_->Cancel(ids[0], &state), queue::CancelOutcome::kNotQueued);
  EXPECT_EQ(state, State::kClaimed);
  // The database is fresh and holds two rows, so an id 100 further on belongs to no row.
  EXPECT_EQ(queue_->Cancel(ids[1] + 100, &state), queue::CancelOutcome::kNotFound);
  EXPECT_TRUE(queue_->Claim(Worker("w2")).empty()) << "a cancelled row is never claimed";
  // The clock has not moved in this test, so the time of the cancel is still kStart.
  EXPECT_EQ(queue_->Get(ids[1])->finished, kStart);
}

TEST_P(QueueLife, SubmitRefusesABadMessageAndQueuesNothingOfTheBatch) {
  try {
    // The good message comes first on purpose: if rows were written one by one and kept, it would
    // remain in the queue after the second is refused.
    queue_->Submit({Message("+4912", "fine"), Message("+49 12", "space in the number")});
    FAIL() << "no refusal";
  } catch (const QueueError& e) {
    EXPECT_EQ(e.kind(), QueueError::Kind::kInvalid);
    // The error counts messages from 1, so the second element of the batch is "message 2", and it
    // quotes the recipient as given.
    EXPECT_THAT(e.what(), HasSubstr("message 2: the recipient \"+49 12\""));
  }
  EXPECT_TRUE(queue_->List({}).empty());
}

// Three rows take the three ways on from a failed send: retried has two attempts, the row to 303
// has the defaults, and resend asks to be sent again when its outcome is unknown. Their ids are
// ids[0], ids[1] and ids[2].
TEST_P(QueueLife, FailuresRetryWhileAttemptsAreLeftAndUnknownIsNotSentAgain) {
  auto retried = Message("301", "retry me");
  retried.maxAttempts = 2;
  auto resend = Message("302", "resend when unknown");
  resend.resendUnknown = true;
  const auto ids = queue_->Submit({retried, Message("303", "silent modem"), resend});
  ClaimRequest w = Worker("w1");
  w.limit = 3;
  ASSERT_EQ(queue_->Claim(w).size(), 3u);
  // The marks for a failure or an unknown outcome below are made on rows in the submitting state,
  // as when a modem has been given the message.
  for (auto id : ids) ASSERT_TRUE(queue_->MarkSubmitting(id, "w1"));

  // A temporary refusal with an attempt left: queued again, for any modem.
  ASSERT_TRUE(queue_->MarkFailed(ids[0], "w1", 332, "+CMS ERROR: 332 (network timeout)", true));
  EXPECT_EQ(queue_->Get(ids[0])->state, State::kQueued);
  // The modem went silent after the PDU: unknown, never claimed again ...
  ASSERT_TRUE(queue_->MarkUnknown(ids[1], "w1", "no answer to +CMGS"));
  // ... unless the row asks for it.
  ASSERT_TRUE(queue_->MarkUnknown(ids[2], "w1", "no answer to +CMGS"));
  EXPECT_EQ(queue_->Get(ids[1])->state, State::kUnknown);
  EXPECT_EQ(queue_->Get(ids[2])->state, State::kQueued);

  w.worker = "w2";
  w.modem = "modem-w2";
  // The limit is still 3, yet two rows come: the unknown one is not offered. The rows that went
  // back keep their place by age, ids[0] before ids[2].
  EXPECT_EQ(Ids(queue_->Claim(w)), (std::vector<std::int64_t>{ids[0], ids[2]}));
  ASSERT_TRUE(queue_->MarkSubmitting(ids[0], "w2"));
  // The second refusal uses the last attempt: failed, with the code and its meaning.
  ASSERT_TRUE(queue_->MarkFailed(ids[0], "w2", 332, "+CMS ERROR: 332 (network timeout)", true));
  const auto failed = queue_->Get(ids[0]);
  EXPECT_EQ(failed->state, State::kFailed);
  // Each claim that led to a send used one attempt, first by w1 and then by w2. Two of two are
  // gone, so the row fails although this refusal was also marked temporary.
  EXPECT_EQ(failed->attempts, 2);
  EXPECT_EQ(failed->errorCode, 332);
  EXPECT_EQ(failed->error, "+CMS ERROR: 332 (network timeout)");
  EXPECT_EQ(queue_->Modems().at(0).name, "modem-w2");
  EXPECT_EQ(queue_->Modems().at(0).failed, 1);

  // A worker that no longer holds a row changes nothing.
  EXPECT_FALSE(queue_->MarkSent(ids[0], "w1", {1}));
  // The row is claimed at this moment, but by w2. The marks compare the worker's name as well as
  // the state, so the earlier holder w1 is turned away.
  EXPECT_FALSE(queue_->MarkSubmitting(ids[2], "w1"));
  EXPECT_FALSE(queue_->ReleaseClaim(ids[2], "w1", "stopping"));
  EXPECT_EQ(queue_->Get(ids[0])->state, State::kFailed);
}

// The lease in numbers: claimed at 0 s until 60 s, renewed at 50 s until 110 s, still held at 100
// s, run out at 111 s.
TEST_P(QueueLife, ALeaseThatEndsGivesClaimedRowsBackAndMakesSubmittingOnesUnknown) {
  const auto ids = queue_->Submit({Message("401", "claimed only"), Message("402", "submitting")});
  ClaimRequest dead = Worker("dead");
  dead.limit = 2;
  dead.lease = minutes(1);
  ASSERT_EQ(queue_->Claim(dead).size(), 2u);
  ASSERT_TRUE(queue_->MarkSubmitting(ids[1], "dead"));

  // Renewed leases hold: another claimer finds nothing after the first minute.
  Advance(seconds(50));
  // The result lists the ids whose lease was extended. 999 is no row here, so it is left out and
  // raises no error; a worker can compare the result with its own list to see what it has lost.
  EXPECT_EQ(queue_->RenewLease("dead", {ids[0], ids[1], 999}, minutes(1)),
            (std::vector<std::int64_t>{ids[0], ids[1]}));
  Advance(seconds(50));
  EXPECT_TRUE(queue_->Claim(Worker("alive")).empty());

  // The worker died: a minute after its last renewal the rows come back to the queue's order.
  Advance(seconds(11));
  // No separate clean-up runs in between: this one call ends the leases that ran out, puts ids[0]
  // back in the queue and claims it for the new worker.
  const auto taken = queue_->Claim(Worker("alive"));
  EXPECT_EQ(Ids(taken), (std::vector<std::int64_t>{ids[0]}));
  const auto unknown = queue_->Get(ids[1]);
  // This row had been marked as submitting, so its message may already be with the network.
  // Queuing it again could send it twice, hence unknown and not queued.
  EXPECT_EQ(unknown->state, State::kUnknown);
  EXPECT_THAT(unknown->error, HasSubstr("lease of dead ran out"));
  EXPECT_TRUE(queue_->Claim(Worker("alive")).empty()) << "an unknown row is not sent again";

  // The old worker may still learn that its modem sent it; it may not send the row it lost.
  EXPECT_TRUE(queue_->MarkSent(ids[1], "dead", {42}));
  EXPECT_EQ(queue_->Get(ids[1])->state, State::kSent);
  // Both workers know this id, but the claim now belongs to alive. Refusing the old holder here is
  // what keeps the message from going out twice.
  EXPECT_FALSE(queue_->MarkSubmitting(ids[0], "dead"));
  EXPECT_TRUE(queue_->MarkSubmitting(ids[0], "alive"));
}

// ReleaseClaim gives back one row, ReleaseWorker whatever the worker still holds. Both follow the
// rule for leases: a claimed row is queued again, a submitting one becomes unknown.
TEST_P(QueueLife, AWorkerThatStopsHandsItsRowsBack) {
  const auto ids = queue_->Submit({Message("501", "a"), Message("502", "b"), Message("503", "c")});
  ClaimRequest w = Worker("w1");
  w.limit = 3;
  ASSERT_EQ(queue_->Claim(w).size(), 3u);
  ASSERT_TRUE(queue_->MarkSubmitting(ids[2], "w1"));
  ASSERT_TRUE(queue_->ReleaseClaim(ids[0], "w1", "the modem stopped answering"));
  // Two, not three: ids[0] was already given back, so ids[1] and ids[2] are left, and the one that
  // turns unknown is counted too.
  EXPECT_EQ(queue_->ReleaseWorker("w1", "the modem disappeared"), 2);
  EXPECT_EQ(queue_->Get(ids[0])->state, State::kQueued);
  EXPECT_EQ(queue_->Get(ids[1])->state, State::kQueued);
  EXPECT_EQ(queue_->Get(ids[2])->state, State::kUnknown);
  w.worker = "w2";
  // Released rows can be claimed at once, with no need to move the clock, and they come in their
  // old order.
  EXPECT_EQ(Ids(queue_->Claim(w)), (std::vector<std::int64_t>{ids[0], ids[1]}));
}

// Rows an application inserts with plain SQL: good ones are sent like any other, bad ones end
// failed with the reason at the first claim, and the rows behind them still go.
struct HandRow {
  // Names the case in the messages of failed checks; it does not reach the database.
  const char* name;
  const char* values;  // recipient, text, and what else the case sets
  // Pasted into the INSERT together with values, so the two lists must match in number and order.
  const char* columns;
  // A part of the error text expected on the row, not the whole of it.
  const char* reason;
  bool sqliteOnly;  // PostgreSQL's typed columns refuse the insert itself
};

// Each row breaks one rule and keeps the others, so the reason found must belong to that rule. The
// long number has 21 digits, one over the limit, and the byte C3 opens a two-byte UTF-8 character
// whose second byte is absent.
const HandRow kHandRows[] = {
    {"no_recipient", "'', 'hello'", "recipient, text", "the recipient is empty", false},
    {"letters", "'+49abc', 'hello'", "recipient, text", "holds a character other than digits",
     false},
    {"too_many_digits", "'123456789012345678901', 'x'", "recipient, text", "more than 20 digits",
     false},
    {"no_text", "'12345'", "recipient", "the text is empty", false},
    {"validity", "'12345', 'x', 1", "recipient, text, validity", "validity of 1 minutes", false},
    {"attempts", "'12345', 'x', 0", "recipient, text, max_attempts", "attempts is less than 1",
     false},
    {"not_utf8", "'12345', CAST(X'C3' AS TEXT)", "recipient, text", "not UTF-8", true},
    {"priority_text", "'12345', 'x', 'high'", "recipient, text, priority",
     "priority \"high\" is not a number", true},
    {"not_before_text", "'12345', 'x', 'tomorrow'", "recipient, text, not_before",
     "not_before \"tomorrow\" is not a time", true},
};

TEST_P(QueueLife, RowsInsertedByHandAreCheckedAtTheirClaim) {
  auto raw = Raw();
  std::vector<std::pair<std::int64_t, const HandRow*>> bad;
  for (const HandRow& row : kHandRows) {
    // These cases put text into columns that SQLite accepts it in; PostgreSQL would reject the
    // statement itself, and Query would throw before there was a row to check.
    if (row.sqliteOnly && !sqlite()) continue;
    const auto ids = raw->Query(std::string("INSERT INTO outbox (") + row.columns + ") VALUES (" +
                                row.values + ") RETURNING id");
    // The id comes back as text in the single cell of the single row. It is kept with a pointer to
    // its case, which stays valid because kHandRows is static.
    bad.emplace_back(std::stoll(*ids.at(0).at(0)), &row);
  }
  // The smallest row an application writes: a number and a text; it wakes the workers too.
  raw->Query("INSERT INTO outbox (recipient, text) VALUES ('+491701234567', 'by hand')");

  // The limit is 1 and the good row is the last one in, behind nine bad rows on SQLite and six on
  // PostgreSQL. One call must fail all of those and still return the good one, or a bad row could
  // block the queue.
  const auto taken = queue_->Claim(Worker("w1"));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].text, "by hand");
  // The INSERT named no max_attempts, so the value comes from the default for new rows.
  EXPECT_EQ(taken[0].maxAttempts, 3);
  for (const auto& [id, row] : bad) {
    const auto m = queue_->Get(id);
    // Stops the test before the checks below read through an empty result.
    ASSERT_TRUE(m) << row->name;
    EXPECT_EQ(m->state, State::kFailed) << row->name;
    EXPECT_THAT(m->error, HasSubstr(row->reason)) << row->name;
  }
  // A state that is none of the queue's is refused where it is written.
  EXPECT_THROW(raw->Query("INSERT INTO outbox (recipient, text, state) VALUES ('1', 'x', 'new')"),
               QueueError);
}

// Ten threads, each with its own connection, drain 600 rows at once. Every id a thread was given
// is kept, and the sums at the end show whether a row was lost or handed out twice.
TEST_P(QueueLife, TwoClaimersNeverTakeOneRow) {
  std::vector<queue::NewMessage> batch;
  for (int i = 0; i < 600; ++i) batch.push_back(Message(std::to_string(100000 + i), "m"));
  queue_->Submit(batch);

  // Every row goes through three write transactions; with a short busy time-out a writer that
  // waits behind the others must still get its turn.
  constexpr int kWorkers = 10;
  // Sized before the threads start and not resized after, so each thread can append to its own
  // element without a lock.
  std::vector<std::vector<std::int64_t>> taken(kWorkers);
  std::vector<std::thread> threads;
  std::atomic<int> errors{0};
  for (int w = 0; w < kWorkers; ++w) {
    // w is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      try {
        auto options = Options();
        options.busyTimeout = seconds(2);
        auto q = queue::OpenQueue(url_, options);
        ClaimRequest r = Worker("w" + std::to_string(w));
        // The limits differ, 1, 2, 3, 1 and so on, so that claims of different sizes overlap.
        r.limit = 1 + w % 3;
        // Counts empty claims in total, not in a row: a thread ends at its third, which leaves
        // room for a claim that came back empty while others were busy.
        for (int empty = 0; empty < 3;) {
          const auto rows = q->Claim(r);
          if (rows.empty()) {
            ++empty;
            continue;
          }
          for (const auto& m : rows) {
            if (!q->MarkSubmitting(m.id, r.worker)) ++errors;
            if (!q->MarkSent(m.id, r.worker, {1})) ++errors;
            taken[static_cast<std::size_t>(w)].push_back(m.id);
          }
        }
      } catch (const std::exception& e) {
        // An exception that leaves a thread's function ends the whole program, so it is turned
        // into a test failure here.
        ADD_FAILURE() << e.what();
      }
    });
  }
  // After the joins no thread writes to taken any more, so it can be read without a lock.
  for (auto& t : threads) t.join();
  std::set<std::int64_t> all;
  std::size_t total = 0;
  for (const auto& ids : taken) {
    // total counts a repeated id each time and the set counts it once. With 600 rows, both must be
    // 600: a smaller total means rows were left behind, a smaller set means one was claimed twice.
    total += ids.size();
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(total, 600u);
  EXPECT_EQ(all.size(), 600u) << "a row was claimed twice";
}

TEST_P(QueueLife, TenThousandRowsAreQueuedAndDrainedInPages) {
  std::vector<queue::NewMessage> batch;
  for (int i = 0; i < 10000; ++i) batch.push_back(Message(std::to_string(7000000 + i), "bulk"));
  const auto ids = queue_->Submit(batch);
  ASSERT_EQ(ids.size(), 10000u);
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), 10000u);
  EXPECT_EQ(queue_->CountByState().at(State::kQueued), 10000);
  EXPECT_EQ(queue_->List({}).size(), 100u) << "a listing is one page unless asked";

  ClaimRequest r = Worker("w1");
  r.limit = 500;
  std::size_t claimed = 0;
  // The rows are claimed and not marked further. The clock stands still, so no lease runs out and
  // no row comes round again: 20 claims of 500 and then an empty one end the loop.
  for (auto rows = queue_->Claim(r); !rows.empty(); rows = queue_->Claim(r)) {
    ASSERT_LE(rows.size(), 500u);
    claimed += rows.size();
  }
  EXPECT_EQ(claimed, 10000u);
}

TEST_P(QueueLife, AWaitingWorkerWakesForAnotherConnectionsRowAndForInterrupt) {
  auto waiter = Open();
  EXPECT_TRUE(waiter->Claim(Worker("w1")).empty());
  // The first wait of a connection may answer at once (PostgreSQL: LISTEN begins).
  waiter->WaitForWork(milliseconds(1));

  std::atomic<bool> woke{false};
  // Read before the thread starts. Read later, it might already include the wait that AwaitWaiting
  // is to look for, which would then go on looking until its time-out.
  auto begun = waiter->WaitsBegun();
  std::thread wait([&] { woke = waiter->WaitForWork(seconds(60)); });
  AwaitWaiting(*waiter, begun);
  const auto before = std::chrono::steady_clock::now();
  // The row comes through a plain connection and not through Submit, so the wake-up has to come
  // from the database itself and reach a queue object that had no part in the insert.
  Raw()->Query("INSERT INTO outbox (recipient, text) VALUES ('777', 'wake up')");
  wait.join();
  EXPECT_TRUE(woke);
  // Far below the 60 seconds of the wait, so the return is due to the row and not to the time
  // running out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(10));
  EXPECT_EQ(waiter->Claim(Worker("w1")).size(), 1u);

  // The count has risen with the first wait, so it must be read afresh for AwaitWaiting to notice
  // the second.
  begun = waiter->WaitsBegun();
  std::thread interrupted([&] { woke = waiter->WaitForWork(seconds(60)); });
  AwaitWaiting(*waiter, begun);
  waiter->Interrupt();
  interrupted.join();
  // woke was still true from the first wait, so false here was written by the second: an
  // interrupted wait reports no work.
  EXPECT_FALSE(woke);
}

TEST_P(QueueLife, ModemsReportsAndInboxAreKeptInTheQueue) {
  queue::ModemReport report;
  report.name = "m1";
  report.device = "/dev/ttyUSB0";
  report.group = "g1";
  report.state = "ready";
  report.signal = 21;
  report.registration = "home";
  queue_->ReportModem(report);
  report.state = "resting";
  report.lastError = "no answer to AT";
  // A second report under the same name updates the modem's entry: the checks below find one
  // modem, with the new state and error.
  queue_->ReportModem(report);

  auto m = Message("901", "two parts");
  m.report = true;
  const auto id = queue_->Submit(m);
  ClaimRequest r = Worker("w1");
  r.modem = "m1";
  ASSERT_EQ(queue_->Claim(r).size(), 1u);
  ASSERT_TRUE(queue_->MarkSubmitting(id, "w1"));
  ASSERT_TRUE(queue_->MarkSent(id, "w1", {7, 8}));

  queue::DeliveryReport dr;
  dr.modem = "m1";
  dr.reference = 8;
  dr.state = "delivered";
  // The report carries only a modem and a reference, and the queue finds the message from the two.
  // Reference 8 is the second part, so parts may be reported in any order.
  EXPECT_EQ(queue_->RecordReport(dr), id);
  EXPECT_EQ(queue_->Get(id)->reportState, "pending") << "one part of two reported";
  dr.reference = 7;
  EXPECT_EQ(queue_->RecordReport(dr), id);
  EXPECT_EQ(queue_->Get(id)->reportState, "delivered");
  dr.modem = "m2";
  EXPECT_FALSE(queue_->RecordReport(dr)) << "another modem's reference 7 is another message";

  const auto modems = queue_->Modems();
  ASSERT_EQ(modems.size(), 1u);
  EXPECT_EQ(modems[0].state, "resting");
  EXPECT_EQ(modems[0].signal, 21);
  EXPECT_EQ(modems[0].lastError, "no answer to AT");
  EXPECT_EQ(modems[0].sent, 1);
  // Counts messages, not parts: two reports arrived for this one message.
  EXPECT_EQ(modems[0].delivered, 1);

  queue::InboxMessage in;
  in.sender = "+79261234567";
  in.text = "Привет";
  in.modem = "m1";
  const std::int64_t first = queue_->StoreInbox(in);
  const auto inbox = queue_->Inbox(std::nullopt, 10);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].text, "Привет");
  // The message was stored without a time of its own, so the queue filled in the test's clock.
  EXPECT_EQ(inbox[0].received, kStart);

  // A message read again after a stop between storing and deleting it carries the same key: it
  // is stored once. The same key on another modem, and messages without a key, are others.
  in.key = "0123456789abcdef";
  const std::int64_t keyed = queue_->StoreInbox(in);
  EXPECT_NE(keyed, first);
  EXPECT_EQ(queue_->StoreInbox(in), keyed);
  in.modem = "m2";
  EXPECT_NE(queue_->StoreInbox(in), keyed);
  in.key.clear();
  queue_->StoreInbox(in);
  queue_->StoreInbox(in);
  in.complete = false;
  in.parts = 3;
  queue_->StoreInbox(in);
  const auto all = queue_->Inbox(std::nullopt, 10);
  // The six are the first message, the keyed one on m1, the same key on m2, two without a key and
  // the incomplete one; the repeated keyed one adds nothing. The newest comes first, so all[0] is
  // the incomplete message.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_FALSE(all[0].complete);
  EXPECT_EQ(all[0].parts, 3);
  EXPECT_TRUE(all[1].complete);
  EXPECT_EQ(all.back().key, "");
}

TEST_P(QueueLife, TheSchemaIsUpgradedInPlaceAndANewerOneIsRefused) {
  // A database of the first version, with a row in it.
  const std::string url =
      sqlite() ? "sqlite:" + (dir_ / "old.db").string() : SharedPostgres().CreateDatabase();
  {
    auto raw = sqlite() ? queue::OpenSqliteConnection((dir_ / "old.db").string(), Options())
                        : queue::OpenPostgresConnection(url, Options());
    // Only the first step is applied, which leaves a database as the first version made it;
    // OpenQueue below has to run the remaining steps.
    const std::vector<queue::SchemaStep> first{queue::SchemaSteps().front()};
    ASSERT_EQ(queue::UpgradeSchema(*raw, first), 1);
    raw->Query("INSERT INTO outbox (recipient, text) VALUES ('12345', 'from version 1')");
  }
  auto q = queue::OpenQueue(url, Options());
  EXPECT_EQ(q->SchemaVersion(), queue::CurrentSchemaVersion());
  const auto rows = q->Claim(Worker("w1"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "from version 1");
  // The old row was inserted without this field, and reading it after the upgrade must give no
  // report requested.
  EXPECT_FALSE(rows[0].report);

  // This changes the fixture's own database, not the old one above; Open() below connects to the
  // same place and meets the higher number.
  Raw()->Query("UPDATE telmira_schema SET version = 99");
  try {
    Open();
    FAIL() << "a newer schema was opened";
  } catch (const QueueError& e) {
    EXPECT_EQ(e.kind(), QueueError::Kind::kSchema);
    EXPECT_THAT(e.what(), HasSubstr("version 99"));
  }
}

// Runs each QueueLife test once per engine and ends its name with SQLite or PostgreSQL, so one
// engine can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Engines, QueueLife, ::testing::ValuesIn(kEngines), EngineName);

// Three ways for a URL to be wrong: a scheme the queue does not know, a known scheme without a
// path, and a path without a scheme. No database is needed, so this is a plain test outside the
// engine suite.
TEST(QueueUrl, AnUnknownFormIsRefused) {
  for (const char* url : {"mysql://x", "sqlite:", "/tmp/queue.db"}) {
    try {
      queue::OpenQueue(url);
      ADD_FAILURE() << url;
    } catch (const QueueError& e) {
      EXPECT_EQ(e.kind(), QueueError::Kind::kInvalid) << url;
    }
  }
}

}  // namespace
}  // namespace telmira::testing
