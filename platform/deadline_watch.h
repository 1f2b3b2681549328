// Platform layer: the absolute time limit of an event loop (EventLoop::ArmDeadline), the same on
// every system (portable, no system header): a thread of its own waits for the limit and ends the
// process through the system's immediate exit, which each implementation in
// platform/<system>/event_loop.cpp hands in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/event_loop.h"

namespace telmira::platform {

class DeadlineWatch {
 public:
  // Ends the process at once with the code, flushing nothing (the main thread may be blocked
  // inside a write to standard output).
  using ExitNow = void (*)(int code);

  explicit DeadlineWatch(ExitNow exitNow) : exitNow_(exitNow) {}
  ~DeadlineWatch() { Stop(); }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // EventLoop::ArmDeadline: `intervalMs` from now plus the grace; 0 disarms.
  void Arm(std::uint32_t intervalMs) {
    {
      std::lock_guard lock(mutex_);
      armed_ = intervalMs != 0;
      deadline_ = Clock::now() + std::chrono::milliseconds(intervalMs) +
                  std::chrono::milliseconds(EventLoop::kDeadlineGraceMs);
      if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
    }
    wake_.notify_all();
  }

  void SetExitCode(int code) { exitCode_ = code; }

  // The event loop says while it runs a timer handler: a limit reached meanwhile is the program's
  // own time limit ending the run (writing its log line), which is given a grace more.
  void SetInTimerHandler(bool inHandler) { inTimerHandler_ = inHandler; }

  // Waits up to `wait` for Stop; true when it came. For the other threads of the loop that must
  // not outlive it (the grace after a termination signal).
  bool WaitForStop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, wait, [this] { return stopping_; });
  }

  // Ends the watch for good (the loop is destroyed): the process is not ended by it any more.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;

  // The watch's thread. It touches nothing of the main thread's: it only ends the process.
  void Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (!armed_) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stopping_ &&
          Clock::now() >= deadline_) {
        if (inTimerHandler_) {
          deadline_ = Clock::now() + std::chrono::milliseconds(EventLoop::kDeadlineGraceMs);
          continue;
        }
        exitNow_(exitCode_.load());
      }
    }
  }

  ExitNow exitNow_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool armed_ = false;
  bool stopping_ = false;
  Clock::time_point deadline_;
  std::atomic<int> exitCode_{0};
  std::atomic<bool> inTimerHandler_{false};
  std::thread thread_;
};

}  // namespace telmira::platform
