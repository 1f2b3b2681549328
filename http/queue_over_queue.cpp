/*
 * Serves the HTTP API's queue calls from pooled queue connections. Each call that needs the store
 * goes through With, which borrows a connection for its length, runs the call and turns queue
 * errors into the exceptions of the API's interface. Times are milliseconds in the queue and
 * seconds in the API, and are converted on the way in and out. The idle connections and the
 * modems' counts for today are shared between threads, each under its own mutex.
 */
#include "http/queue_over_queue.h"

#include <stdexcept>

namespace telmira::http {
namespace {

constexpr std::int64_t kMsPerSecond = 1000;

// Rounds down on both sides of zero, where plain division would round toward it: 1999 gives 1, -1
// gives -1 and -1001 gives -2.
std::int64_t Seconds(queue::Millis ms) {
  return ms >= 0 ? ms / kMsPerSecond : -((-ms + kMsPerSecond - 1) / kMsPerSecond);
}

MessageRecord ToRecord(const queue::Message& m) {
  MessageRecord r;
  r.id = m.id;
  r.to = m.recipient;
  r.text = m.text;
  r.state = std::string(queue::StateName(m.state));
  r.flash = m.flash;
  r.report = m.report;
  r.group = m.group;
  r.priority = m.priority;
  r.attempts = m.attempts;
  r.modem = m.modem;
  r.references = m.references;
  r.reportState = m.reportState;
  r.error = m.error;
  r.created = Seconds(m.created);
  r.updated = Seconds(m.updated);
  if (m.notBefore) r.notBefore = Seconds(*m.notBefore);
  return r;
}

}  // namespace

// One borrowed connection, given back when the call ends well; one that failed is dropped (the
// next call opens a fresh one).
class QueueAccessOverQueue::Lease {
 public:
  // The lock covers only the look at the idle list. Opening happens outside it, so a slow open
  // does not hold up other threads. The number of connections in use has no limit here;
  // `keepIdle_` bounds only those kept afterwards.
  explicit Lease(QueueAccessOverQueue& owner) : owner_(owner) {
    {
      std::lock_guard lock(owner_.mutex_);
      if (!owner_.idle_.empty()) {
        queue_ = std::move(owner_.idle_.back());
        owner_.idle_.pop_back();
      }
    }
    if (!queue_) queue_ = owner_.open_();
  }
  ~Lease() {
    if (!queue_ || failed_) return;
    std::lock_guard lock(owner_.mutex_);
    // A connection beyond the limit stays in `queue_` and is closed with the lease.
    if (owner_.idle_.size() < owner_.keepIdle_) owner_.idle_.push_back(std::move(queue_));
  }
  queue::Queue& operator*() { return *queue_; }
  void Failed() { failed_ = true; }

 private:
  QueueAccessOverQueue& owner_;
  std::unique_ptr<queue::Queue> queue_;
  bool failed_ = false;
};

// Two nested handlers, because the lease must be marked while it still exists, whereas the
// translation also has to cover an error from opening the connection, when there is no lease.
template <typename Call>
auto QueueAccessOverQueue::With(Call call) {
  try {
    Lease lease(*this);
    try {
      return call(*lease);
    } catch (const queue::QueueError& e) {
      // An invalid argument is the caller's mistake and says nothing against the connection, so
      // that one goes back to the pool.
      if (e.kind() != queue::QueueError::Kind::kInvalid) lease.Failed();
      throw;
    }
  } catch (const queue::QueueError& e) {
    switch (e.kind()) {
      case queue::QueueError::Kind::kInvalid:
        throw std::invalid_argument(e.what());
      case queue::QueueError::Kind::kFull:
        throw QueueUnavailable(std::string("the database is full: ") + e.what());
      default:
        throw QueueUnavailable(e.what());
    }
  }
}

QueueAccessOverQueue::QueueAccessOverQueue(Opener open, std::size_t keepIdle)
    : open_(std::move(open)), keepIdle_(keepIdle) {}

std::vector<std::string> QueueAccessOverQueue::States() const {
  std::vector<std::string> names;
  for (queue::State state : queue::AllStates()) names.emplace_back(queue::StateName(state));
  return names;
}

std::vector<std::int64_t> QueueAccessOverQueue::Submit(
    const std::vector<OutgoingMessage>& messages) {
  std::vector<queue::NewMessage> rows;
  rows.reserve(messages.size());
  for (const OutgoingMessage& m : messages) {
    queue::NewMessage row;
    row.recipient = m.to;
    row.text = m.text;
    row.flash = m.flash;
    row.report = m.report;
    row.group = m.group;
    row.priority = m.priority;
    if (m.notBefore) row.notBefore = *m.notBefore * kMsPerSecond;
    row.source = "http";
    rows.push_back(std::move(row));
  }
  // All rows go in a single call, which the one-transaction promise of the interface relies on.
  return With([&](queue::Queue& q) { return q.Submit(rows); });
}

std::optional<MessageRecord> QueueAccessOverQueue::Find(std::int64_t id) {
  return With([&](queue::Queue& q) -> std::optional<MessageRecord> {
    const std::optional<queue::Message> m = q.Get(id);
    if (!m) return std::nullopt;
    return ToRecord(*m);
  });
}

std::vector<MessageRecord> QueueAccessOverQueue::List(const std::string& state, std::int64_t since,
                                                      std::size_t limit) {
  queue::ListFilter filter;
  // Checked before a connection is borrowed. An unknown state raises the same exception type as an
  // invalid argument found by the queue.
  if (!state.empty()) {
    filter.state = queue::ParseState(state);
    if (!filter.state) throw std::invalid_argument("not a state: " + state);
  }
  // Zero or less means no lower bound, so the filter is left unset.
  if (since > 0) filter.changedSince = since * kMsPerSecond;
  filter.limit = limit;
  filter.newestFirst = true;
  return With([&](queue::Queue& q) {
    std::vector<MessageRecord> out;
    for (const queue::Message& m : q.List(filter)) out.push_back(ToRecord(m));
    return out;
  });
}

QueueAccess::CancelOutcome QueueAccessOverQueue::Cancel(std::int64_t id, std::string& state) {
  return With([&](queue::Queue& q) {
    queue::State now = queue::State::kQueued;
    const queue::CancelOutcome outcome = q.Cancel(id, &now);
    // Filled before the outcome is looked at, so the caller's `state` is written for each outcome.
    state = std::string(queue::StateName(now));
    switch (outcome) {
      case queue::CancelOutcome::kCancelled:
        return CancelOutcome::kCancelled;
      case queue::CancelOutcome::kNotQueued:
        return CancelOutcome::kNotQueued;
      case queue::CancelOutcome::kNotFound:
        break;
    }
    return CancelOutcome::kNotFound;
  });
}

std::vector<InboxRecord> QueueAccessOverQueue::Inbox(std::int64_t since, std::size_t limit) {
  return With([&](queue::Queue& q) {
    std::vector<InboxRecord> out;
    const std::optional<queue::Millis> from =
        since > 0 ? std::optional<queue::Millis>(since * kMsPerSecond) : std::nullopt;
    for (const queue::InboxMessage& m : q.Inbox(from, limit)) {
      out.push_back({m.id, m.sender, m.text, m.modem, Seconds(m.received)});
    }
    return out;
  });
}

// Today's counts come from listing messages, which costs more than reading the modem reports, so
// they are kept for ten seconds and shared by all callers.
std::vector<ModemRecord> QueueAccessOverQueue::Modems() {
  return With([&](queue::Queue& q) {
    const queue::Millis now = q.Now();
    {
      std::lock_guard lock(todayMutex_);
      // Counts again when no count is marked as taken, when it is ten seconds old, or when the
      // clock has gone back, which would otherwise keep an old count alive until the clock caught
      // up.
      if (todayCountedMs_ < 0 || now - todayCountedMs_ >= 10 * kMsPerSecond ||
          now < todayCountedMs_) {
        queue::ListFilter filter;
        filter.state = queue::State::kSent;
        // Start of the current UTC day: at 90,000,000 ms the remainder is 3,600,000, which leaves
        // 86,400,000.
        filter.changedSince = now - now % (86400 * kMsPerSecond);
        filter.limit = 0;
        std::map<std::string, std::int64_t> counts;
        for (const queue::Message& m : q.List(filter)) {
          // The filter goes by the last change, so a message sent yesterday and changed today can
          // be listed; the sending time decides.
          if (m.sent && *m.sent >= *filter.changedSince) ++counts[m.modem];
        }
        // Replaced only after the listing succeeded; if it throws, the earlier counts and their
        // time stay.
        sentToday_ = std::move(counts);
        todayCountedMs_ = now;
      }
    }
    std::vector<ModemRecord> out;
    for (const queue::ModemReport& m : q.Modems()) {
      ModemRecord r;
      r.name = m.name;
      r.device = m.device;
      r.group = m.group;
      r.state = m.state;
      r.operatorName = m.operatorName;
      r.signal = m.signal;
      r.sent = m.sent;
      r.failed = m.failed;
      r.delivered = m.delivered;
      r.lastError = m.lastError;
      if (m.lastErrorTime) r.lastErrorTime = Seconds(*m.lastErrorTime);
      {
        // Locked again because another call may replace the map meanwhile. A modem without an
        // entry has sent nothing today.
        std::lock_guard lock(todayMutex_);
        const auto it = sentToday_.find(m.name);
        r.sentToday = it == sentToday_.end() ? 0 : it->second;
      }
      out.push_back(std::move(r));
    }
    return out;
  });
}

std::map<std::string, std::int64_t> QueueAccessOverQueue::CountByState() {
  return With([&](queue::Queue& q) {
    std::map<std::string, std::int64_t> out;
    for (const auto& [state, count] : q.CountByState()) {
      out[std::string(queue::StateName(state))] = count;
    }
    return out;
  });
}

// Needs a connection like the other calls, so even asking the time can end in QueueUnavailable.
std::int64_t QueueAccessOverQueue::Now() {
  return With([&](queue::Queue& q) { return Seconds(q.Now()); });
}

}  // namespace telmira::http
