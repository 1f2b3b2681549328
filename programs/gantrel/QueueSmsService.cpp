#include "programs/gantrel/QueueSmsService.h"

#include <thread>
#include <utility>

#include "text/unicode.h"

namespace telmira {
namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class QueueSmsService;

class QueueSmsHandle final : public platform::SmsHandle {
 public:
  explicit QueueSmsHandle(QueueSmsService& service) : service_(service) {}
  std::uint32_t SendMessage(const platform::SmsSubmission& message) override;

 private:
  QueueSmsService& service_;
};

class QueueSmsService final : public platform::SmsService {
 public:
  QueueSmsService(std::unique_ptr<queue::Queue> queue, QueueServiceOptions options)
      : queue_(std::move(queue)), options_(std::move(options)) {
    if (!options_.monotonicMs) options_.monotonicMs = SteadyMs;
    if (!options_.sleep) options_.sleep = [](auto pause) { std::this_thread::sleep_for(pause); };
  }

  platform::Result<std::unique_ptr<platform::SmsHandle>> Open() override {
    return std::unique_ptr<platform::SmsHandle>(std::make_unique<QueueSmsHandle>(*this));
  }

  std::uint32_t Send(const platform::SmsSubmission& submission) {
    queue::NewMessage message;
    message.recipient = Utf16ToUtf8(submission.number);
    if (!message.recipient.empty() && message.recipient.front() != '+') {
      message.recipient.insert(0, 1, '+');
    }
    message.text = Utf16ToUtf8(submission.text);
    message.report = submission.statusReport;
    message.source = "gantrel";
    std::int64_t id = 0;
    try {
      id = queue_->Submit(message);
    } catch (const queue::QueueError&) {
      return 0;  // refused (a bad number, an empty text) or the queue is out of reach
    }
    const std::int64_t start = options_.monotonicMs();
    for (;;) {
      std::optional<queue::Message> row;
      try {
        row = queue_->Get(id);
      } catch (const queue::QueueError&) {
        // The connection is made again at the next call; the time limit still counts.
      }
      if (row) {
        if (row->state == queue::State::kSent) return AnswerId(id);
        if (queue::IsFinal(row->state) || row->state == queue::State::kUnknown) return 0;
      }
      const std::int64_t waited = options_.monotonicMs() - start;
      if (waited >= options_.answerTimeLimit.count()) {
        queue::State state = queue::State::kQueued;
        try {
          if (queue_->Cancel(id, &state) == queue::CancelOutcome::kCancelled) return 0;
        } catch (const queue::QueueError&) {
          return 0;  // not known to be sent
        }
        // A modem has it: its dialogue ends soon, one way or the other.
        if (state == queue::State::kSent) return AnswerId(id);
        if (waited >= (options_.answerTimeLimit + options_.inFlightGrace).count()) return 0;
      }
      options_.sleep(options_.poll);
    }
  }

 private:
  // The row's id as the relay's message identifier, which is never 0.
  static std::uint32_t AnswerId(std::int64_t id) {
    const auto low = static_cast<std::uint32_t>(id);
    return low == 0 ? 1 : low;
  }

  std::unique_ptr<queue::Queue> queue_;
  QueueServiceOptions options_;
};

std::uint32_t QueueSmsHandle::SendMessage(const platform::SmsSubmission& message) {
  return service_.Send(message);
}

}  // namespace

std::unique_ptr<platform::SmsService> MakeQueueSmsService(std::unique_ptr<queue::Queue> queue,
                                                          QueueServiceOptions options) {
  return std::make_unique<QueueSmsService>(std::move(queue), std::move(options));
}

}  // namespace telmira
