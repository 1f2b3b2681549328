// Test double of platform::SerialPort for the modem logic: scripted answers that arrive as clusters
// after a delay in the virtual time of a FakeEventLoop, scripted open failures and port errors.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "tests/support/fake_event_loop.h"

namespace telmira::testing {

class FakeSerialPort final : public platform::SerialPort {
 public:
  struct Reply {
    std::string text;
    std::uint64_t delayMs = 50;  // after the send, in virtual time
    int lineErrors = 0;
  };

  // Hooks into the loop's message processing to deliver due replies; the loop must outlive it.
  explicit FakeSerialPort(FakeEventLoop& loop) : loop_(loop) {
    previous_ = loop_.onProcessMessages;
    loop_.onProcessMessages = [this](FakeEventLoop& l) {
      if (previous_) previous_(l);
      DeliverDue();
    };
  }
  ~FakeSerialPort() override { loop_.onProcessMessages = previous_; }

  // What the modem answers to each sent text; none by default (a silent modem).
  std::function<std::vector<Reply>(const std::string& sent)> respond;
  // The next `failingOpens` opens fail with noise 0 and the text "Error reopening Port"; lasting
  // ones (no such device) when `failuresLast`.
  int failingOpens = 0;
  bool failuresLast = false;
  int failedOpens = 0;
  bool OpenFailureIsLasting(int place, int /*code*/) const override {
    return failuresLast && place == 1;
  }

  // Queues a reply for delivery at once (in the next message processing).
  void Deliver(Reply reply) { Schedule(std::move(reply)); }
  // Raises an error event at the next message processing.
  void RaiseError(int noise, std::string message) {
    loop_.Post([this, noise, message] {
      if (onError_) onError_(1, 0, message, noise);
    });
  }

  std::vector<std::string> sent;
  int opens = 0;
  int closes = 0;

  void SetHandlers(RxClusterHandler onRxCluster, ProcessErrorHandler onProcessError) override {
    onRx_ = std::move(onRxCluster);
    onError_ = std::move(onProcessError);
  }
  void Configure(const platform::SerialSettings& settings) override { settings_ = settings; }
  const platform::SerialSettings& Settings() const override { return settings_; }

  void SetActive(bool active) override {
    if (!active) {
      if (active_) ++closes;
      active_ = false;
      return;
    }
    if (active_) return;
    if (failingOpens > 0) {
      --failingOpens;
      ++failedOpens;
      RaiseError(0, "Error reopening Port");
      return;
    }
    ++opens;
    active_ = true;
  }
  bool Active() const override { return active_; }

  void Send(std::string_view bytes) override {
    if (bytes.empty()) return;
    sent.emplace_back(bytes);
    if (!respond) return;
    for (auto& reply : respond(std::string(bytes))) Schedule(std::move(reply));
  }

  int NextClusterSize() const override {
    return clusters_.empty() ? -1 : static_cast<int>(clusters_.front().text.size());
  }
  int NextClusterLineErrors() const override {
    return clusters_.empty() ? 0 : clusters_.front().lineErrors;
  }
  std::string ReadNextCluster() override {
    if (clusters_.empty()) return "";
    std::string text = clusters_.front().text;
    clusters_.pop_front();
    return text;
  }

 private:
  struct Pending {
    std::uint64_t dueMs;
    Reply reply;
  };

  void Schedule(Reply reply) {
    pending_.push_back({loop_.nowMs + reply.delayMs, std::move(reply)});
  }

  void DeliverDue() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->dueMs > loop_.nowMs) {
        ++it;
        continue;
      }
      clusters_.push_back(it->reply);
      it = pending_.erase(it);
      loop_.Post([this] {
        if (onRx_) onRx_();
      });
    }
  }

  FakeEventLoop& loop_;
  std::function<void(FakeEventLoop&)> previous_;
  platform::SerialSettings settings_;
  bool active_ = false;
  RxClusterHandler onRx_;
  ProcessErrorHandler onError_;
  std::vector<Pending> pending_;
  std::deque<Reply> clusters_;
};

}  // namespace telmira::testing
