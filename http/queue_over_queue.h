// The HTTP API's view of the service's real queue: every call borrows one of a few connections
// (a queue::Queue serves one thread at a time, the API many), and the queue's errors become what
// the API answers with: an unreachable or full database 503, a refused message 400.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/queue_access.h"
#include "queue/Queue.h"

namespace telmira::http {

class QueueAccessOverQueue final : public QueueAccess {
 public:
  using Opener = std::function<std::unique_ptr<queue::Queue>()>;
  // `open` makes a connection (queue::OpenQueue with the service's URL); at most `keepIdle` are
  // kept between calls.
  explicit QueueAccessOverQueue(Opener open, std::size_t keepIdle = 8);

  std::vector<std::string> States() const override;
  std::vector<std::int64_t> Submit(const std::vector<OutgoingMessage>& messages) override;
  std::optional<MessageRecord> Find(std::int64_t id) override;
  std::vector<MessageRecord> List(const std::string& state, std::int64_t since,
                                  std::size_t limit) override;
  CancelOutcome Cancel(std::int64_t id, std::string& state) override;
  std::vector<InboxRecord> Inbox(std::int64_t since, std::size_t limit) override;
  std::vector<ModemRecord> Modems() override;
  std::map<std::string, std::int64_t> CountByState() override;
  std::int64_t Now() override;

 private:
  class Lease;
  template <typename Call>
  auto With(Call call);

  Opener open_;
  std::size_t keepIdle_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<queue::Queue>> idle_;
  // Messages each modem sent since the UTC day began, counted at most every 10 seconds.
  std::mutex todayMutex_;
  std::map<std::string, std::int64_t> sentToday_;
  std::int64_t todayCountedMs_ = -1;
};

}  // namespace telmira::http
