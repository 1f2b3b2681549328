// The relay's SMS service in front of the durable queue: each request becomes an outbox row, and
// the answer waits until a modem of the pool has sent the row or it has failed, so that relay
// clients (SMS.SMSCntr callers, handheld-style clients) feed the pool of telmirad.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"
#include "platform/sms_service.h"
#include "queue/Queue.h"

namespace telmira {

struct QueueServiceOptions {
  // How long one request may wait for its row to be sent. The PC's client gives up after ten
  // minutes; the answer comes well before that.
  std::chrono::milliseconds answerTimeLimit = std::chrono::minutes(5);
  // A row that a modem has begun to send when the time is up is waited for this much longer.
  std::chrono::milliseconds inFlightGrace = std::chrono::minutes(2);
  // How often the row is looked at.
  std::chrono::milliseconds poll{100};
  std::function<std::int64_t()> monotonicMs;  // the steady clock when empty
  std::function<void(std::chrono::milliseconds)> sleep;
};

// A message counts as taken (a message identifier other than 0) only once its row is sent. A
// number the queue refuses, a row that failed, became unknown or was cancelled, and a row still
// queued when the time is up (it is cancelled then, so it is not sent after the answer) are
// refusals. The number goes out as an international one, as with the other services.
std::unique_ptr<platform::SmsService> MakeQueueSmsService(std::unique_ptr<queue::Queue> queue,
                                                          QueueServiceOptions options = {});

}  // namespace telmira
