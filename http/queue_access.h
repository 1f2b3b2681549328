// What the HTTP API needs of the message queue: the service hands an implementation over its own
// store, the tests one of their own. Times are seconds since 1970 (UTC).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace telmira::http {

// A message to queue, already checked by the API.
struct OutgoingMessage {
  std::string to;    // "+79261234567"
  std::string text;  // UTF-8
  bool flash = false;
  bool report = false;  // ask the network for a delivery report
  std::string group;    // empty: any modem
  int priority = 0;     // higher first
  std::optional<std::int64_t> notBefore;
};

struct MessageRecord {
  std::int64_t id = 0;
  std::string to;
  std::string text;
  std::string state;  // one of QueueAccess::States()
  bool flash = false;
  bool report = false;
  std::string group;
  int priority = 0;
  int attempts = 0;
  std::string modem;  // the modem that took it, empty before
  std::vector<int> references;
  std::string reportState;  // the delivery report's state, empty before one came
  std::string error;        // why it failed
  std::int64_t created = 0;
  std::int64_t updated = 0;  // the last change of state
  std::optional<std::int64_t> notBefore;
};

struct InboxRecord {
  std::int64_t id = 0;
  std::string from;
  std::string text;
  std::string modem;
  std::int64_t received = 0;
};

struct ModemRecord {
  std::string name;
  std::string device;
  std::string group;
  std::string state;  // "ready", "resting", "failed" ...
  std::string operatorName;
  int signal = 99;  // +CSQ: 0..31, 99 not known
  std::int64_t sentToday = 0;
  std::int64_t sent = 0;
  std::int64_t failed = 0;
  std::int64_t delivered = 0;
  std::string lastError;
  std::optional<std::int64_t> lastErrorTime;
};

// A store that cannot answer (database gone): the API answers 503.
class QueueUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class QueueAccess {
 public:
  virtual ~QueueAccess() = default;

  // The states a message can be in, in the order a page shows them.
  virtual std::vector<std::string> States() const = 0;
  // Queues all of them in one transaction and gives their ids in the same order.
  virtual std::vector<std::int64_t> Submit(const std::vector<OutgoingMessage>& messages) = 0;
  virtual std::optional<MessageRecord> Find(std::int64_t id) = 0;
  // The messages of that state (any when empty) changed at or after `since`, newest first.
  virtual std::vector<MessageRecord> List(const std::string& state, std::int64_t since,
                                          std::size_t limit) = 0;
  enum class CancelOutcome { kCancelled, kNotFound, kNotQueued };
  // Cancels a message that no modem has taken; `state` gets its state either way.
  virtual CancelOutcome Cancel(std::int64_t id, std::string& state) = 0;
  // Messages received, newest first. A store without an inbox has none.
  virtual std::vector<InboxRecord> Inbox(std::int64_t since, std::size_t limit) {
    (void)since;
    (void)limit;
    return {};
  }
  virtual std::vector<ModemRecord> Modems() = 0;
  virtual std::map<std::string, std::int64_t> CountByState() = 0;
  // Seconds since 1970 now, by the store's clock.
  virtual std::int64_t Now() = 0;
};

}  // namespace telmira::http
