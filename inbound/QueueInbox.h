// Received messages and status reports into the queue: a row of its inbox for each message (known
// by its key when it is read again) and the report columns of the sent row for each report, with
// the event hook run for each once it is stored.
#pragma once

#include "inbound/EventHook.h"
#include "inbound/ModemInbox.h"
#include "queue/Queue.h"

namespace telmira::inbound {

class QueueInbox final : public InboxSink {
 public:
  // `hook` may be null (no hook).
  explicit QueueInbox(queue::Queue& queue, EventHook* hook = nullptr)
      : queue_(queue), hook_(hook) {}

  // Both throw queue::QueueError when the queue cannot take them: the modem keeps the message.
  void StoreMessage(const ReceivedSms& message) override;
  bool StoreReport(const ReceivedReport& report) override;

 private:
  queue::Queue& queue_;
  EventHook* hook_;
};

}  // namespace telmira::inbound
