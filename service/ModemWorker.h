// One modem of the pool: its worker thread claims rows from the queue one at a time and sends each
// through the modem's line, which stays open. The modem is checked when it starts and from time to
// time (AT, AT+CSQ, AT+CREG?); a modem that fails or goes silent gives its row back and rests with
// growing pauses before it is opened again at the same path, so a USB modem that comes back is
// used again. The rows follow the queue's states: claimed, submitting (committed before the first
// byte of the PDU), sent with the message references, or failed with the modem's error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "inbound/EventHook.h"
#include "inbound/ModemInbox.h"
#include "platform/commands.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "queue/Queue.h"
#include "service/ModemLine.h"
#include "service/ModemProtocol.h"
#include "service/ServiceConfig.h"

namespace telmira::service {

// What a worker is run with, from the program (or a test).
struct WorkerServices {
  // A connection of the worker's own to the queue; may throw queue::QueueError.
  std::function<std::unique_ptr<queue::Queue>()> openQueue;
  std::function<std::unique_ptr<platform::EventLoop>()> makeLoop;
  std::function<std::unique_ptr<platform::SerialPort>(platform::EventLoop&)> makePort;
  std::function<std::int64_t()> monotonicMs;
  // One line of the service's log; thread-safe.
  std::function<void(const std::string&)> log;
  std::string host;     // the host's name, in the modem reports
  std::string process;  // "host/pid": with the modem's name, the worker's name in the queue
  // Runs the event hook's commands; none: no hook.
  std::function<std::unique_ptr<platform::CommandRunner>()> makeRunner;
};

// The timing a worker runs with: the configuration's, with the lease at least three answer
// limits and the inbox poll made out (never 0).
using WorkerTiming = PoolTiming;
WorkerTiming TimingOf(const ServiceConfig& config);

// The worker is also the line and the sink of its modem's inbox: received messages and status
// reports are read between submissions and stored in the queue.
class ModemWorker : private inbound::CommandLine, private inbound::InboxSink {
 public:
  ModemWorker(ModemConfig modem, WorkerTiming timing, WorkerServices services);
  ~ModemWorker();
  ModemWorker(const ModemWorker&) = delete;
  ModemWorker& operator=(const ModemWorker&) = delete;

  const ModemConfig& modem() const { return modem_; }
  const std::string& workerName() const { return worker_; }

  // Runs until RequestStop: the thread's whole life.
  void Run();
  // Thread-safe. The dialogue in progress (the message being sent) is finished first; then the
  // worker gives back what it holds and Run returns.
  void RequestStop();

 private:
  enum class Outcome { kDone, kModemFailed };

  bool Stopping() const { return stop_.load(); }
  // Sleeps up to `ms`; false when the stop came first.
  bool Pause(std::int64_t ms);
  void Log(const std::string& text) const;

  // The queue, (re)opened as needed; calls run through WithQueue, which retries a lost connection
  // with growing pauses until the call succeeds or the worker stops.
  bool EnsureQueue();
  template <typename Call>
  bool WithQueue(const char* what, Call call);

  bool StartModem();
  bool CheckModem();
  void Report(const std::string& state);
  void ModemFailed(const std::string& why);
  Outcome Send(const queue::Message& row);
  LineReply Command(const std::string& command);
  void KeepLease(const queue::Message& row);

  ModemConfig modem_;
  WorkerTiming timing_;
  WorkerServices services_;
  std::string worker_;

  std::atomic<bool> stop_{false};
  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  std::mutex queueMutex_;  // guards queue_ for Interrupt from RequestStop
  std::unique_ptr<queue::Queue> queue_;

  std::unique_ptr<platform::EventLoop> loop_;
  std::unique_ptr<ModemLine> line_;
  RateLimiter rate_;
  // The modem's inbox (inbound/): its line is the worker's, its sink the worker's queue.
  std::optional<std::string> Exchange(const std::string& command) override;
  void StoreMessage(const inbound::ReceivedSms& message) override;
  bool StoreReport(const inbound::ReceivedReport& report) override;
  void PollInbox();
  std::unique_ptr<inbound::ModemInbox> inbox_;
  std::unique_ptr<platform::CommandRunner> runner_;
  std::unique_ptr<inbound::EventHook> hook_;
  void TickHook();
  bool inboxReady_ = false;
  bool announced_ = false;
  std::int64_t lastInboxPollMs_ = 0;

  bool ready_ = false;
  int failures_ = 0;  // in a row, for the length of the rest
  std::int64_t lastCheckMs_ = 0;
  std::int64_t leaseRenewedMs_ = 0;
  int signal_ = 99;
  std::string registration_;
  std::string operator_;  // as the modem names it; empty when it does not tell
  bool operatorAsked_ = false;
  std::string lastError_;
  std::optional<queue::Millis> lastErrorTime_;
};

}  // namespace telmira::service
