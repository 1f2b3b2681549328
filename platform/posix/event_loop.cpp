// POSIX implementation of the main thread's event loop: a message queue, timers and signal
// handling.
#include "platform/event_loop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/deadline_watch.h"

namespace telmira::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

class PosixEventLoop final : public EventLoop {
 public:
  explicit PosixEventLoop(bool handleTerminationSignals) {
    if (handleTerminationSignals) StartSignalThread();
  }

  ~PosixEventLoop() override {
    deadline_.Stop();
    if (signalThread_.joinable()) {
      // Wake the signal thread with a signal it waits for, after telling it to stop.
      stopping_ = true;
      pthread_kill(signalThread_.native_handle(), SIGTERM);
      signalThread_.join();
    }
  }

  void ProcessMessages() override {
    std::deque<std::function<void()>> messages;
    {
      std::lock_guard lock(mutex_);
      messages.swap(queue_);
    }
    for (auto& message : messages) message();
    FireDueTimers();
  }

  bool Terminating() const override { return terminating_.load(); }

  int TerminationSignal() const override { return terminationSignal_.load(); }

  void RequestTermination(int signal) override {
    if (signal != 0) terminationSignal_ = signal;
    {
      // Set under the lock of the waits: a Sleep or WaitForMessages that has just found no
      // termination is then waiting already when the notification comes, and does not miss it.
      std::lock_guard lock(mutex_);
      terminating_ = true;
    }
    wake_.notify_all();
  }

  void Sleep(std::uint32_t milliseconds) override {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                   [this] { return terminating_.load(); });
  }

  bool WaitForMessages(std::uint32_t milliseconds) override {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] {
      return terminating_.load() || !queue_.empty();
    }) && !queue_.empty();
  }

  void Post(std::function<void()> message) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(message));
    }
    // Sleep waits for termination only; WaitForMessages also for this.
    wake_.notify_all();
  }

  int StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) override {
    int id = nextTimerId_++;
    if (intervalMs == 0) return id;  // like the frame's timer: an interval of 0 never fires
    timers_[id] =
        Timer{std::chrono::milliseconds(intervalMs),
              SteadyClock::now() + std::chrono::milliseconds(intervalMs), std::move(onTimer)};
    return id;
  }

  void StopTimer(int id) override { timers_.erase(id); }

  void ArmDeadline(std::uint32_t intervalMs) override { deadline_.Arm(intervalMs); }

  void SetDeadlineExitCode(int code) override { deadline_.SetExitCode(code); }

 private:
  // No flush at the limit: the main thread may be blocked inside a write to standard output.
  static void ExitNow(int code) { _exit(code); }

  struct Timer {
    std::chrono::milliseconds interval;
    SteadyClock::time_point due;
    std::function<void()> onTimer;
  };

  void FireDueTimers() {
    auto now = SteadyClock::now();
    // A handler may stop timers (or end the process), so look each one up again before firing it.
    std::vector<int> due;
    for (auto& [id, timer] : timers_) {
      if (timer.due <= now) due.push_back(id);
    }
    for (int id : due) {
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      it->second.due = now + it->second.interval;
      auto handler = it->second.onTimer;
      deadline_.SetInTimerHandler(true);
      handler();
      deadline_.SetInTimerHandler(false);
    }
  }

  void StartSignalThread() {
    // Block the signals in this thread before any other thread exists, so every thread inherits the
    // mask and only the signal thread receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalThread_ = std::thread([this, set] {
      for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (stopping_) return;
        RequestTermination(signal);
        // The main thread ends the run at its next look at Terminating; when it is blocked (in a
        // file, a lock or a plug-in) and has not done so after the grace, end the process here.
        if (deadline_.WaitForStop(std::chrono::milliseconds(kSignalGraceMs)) || stopping_) return;
        _exit(128 + signal);
      }
    });
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> terminating_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> terminationSignal_{0};
  std::thread signalThread_;
  std::map<int, Timer> timers_;
  int nextTimerId_ = 1;

  DeadlineWatch deadline_{&PosixEventLoop::ExitNow};
};

}  // namespace

std::unique_ptr<EventLoop> MakeSystemEventLoop(bool handleTerminationSignals) {
  return std::make_unique<PosixEventLoop>(handleTerminationSignals);
}

}  // namespace telmira::platform
