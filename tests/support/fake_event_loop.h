// Test double of the main thread's event loop: virtual time that moves only when the code sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/event_loop.h"

namespace telmira::testing {

// Sleep(ms) advances the virtual clock at once; timers fire inside ProcessMessages when their
// virtual time has come. `onProcessMessages` lets a test act at a given moment (deliver a modem
// answer on the 3rd poll, request termination after 5 s of virtual time ...).
class FakeEventLoop final : public platform::EventLoop {
 public:
  void ProcessMessages() override {
    ++processCalls;
    if (onProcessMessages) onProcessMessages(*this);
    std::deque<std::function<void()>> messages;
    messages.swap(queue_);
    for (auto& message : messages) message();
    std::vector<int> due;
    for (auto& [id, timer] : timers_) {
      if (timer.due <= nowMs) due.push_back(id);
    }
    for (int id : due) {
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      it->second.due = nowMs + it->second.interval;
      auto handler = it->second.onTimer;
      handler();
    }
  }

  bool Terminating() const override { return terminating; }
  void RequestTermination(int signal = 0) override {
    terminating = true;
    if (signal != 0) terminationSignal = signal;
  }
  int TerminationSignal() const override { return terminationSignal; }

  void Sleep(std::uint32_t milliseconds) override {
    nowMs += milliseconds;
    sleptMs += milliseconds;
    ++sleepCalls;
  }

  void Post(std::function<void()> message) override { queue_.push_back(std::move(message)); }

  int StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) override {
    int id = nextId_++;
    if (intervalMs != 0) timers_[id] = Timer{intervalMs, nowMs + intervalMs, std::move(onTimer)};
    return id;
  }
  void StopTimer(int id) override { timers_.erase(id); }

  std::size_t PendingMessages() const { return queue_.size(); }
  bool TimerActive(int id) const { return timers_.count(id) != 0; }

  std::uint64_t nowMs = 0;
  std::uint64_t sleptMs = 0;
  int sleepCalls = 0;
  int processCalls = 0;
  bool terminating = false;
  int terminationSignal = 0;
  std::function<void(FakeEventLoop&)> onProcessMessages;

 private:
  struct Timer {
    std::uint64_t interval;
    std::uint64_t due;
    std::function<void()> onTimer;
  };
  std::deque<std::function<void()>> queue_;
  std::map<int, Timer> timers_;
  int nextId_ = 1;
};

}  // namespace telmira::testing
