// Platform layer: the half of a serial port that is the same on every system (portable, no system
// header), for the implementations in platform/<system>/serial_port.cpp: the worker thread gathers
// received bytes into clusters, and clusters and errors reach the port's main-thread side only
// through the event loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/event_loop.h"
#include "platform/result.h"
#include "platform/serial_port.h"

namespace telmira::platform::serial {

// `place` of the error events: which operation failed.
inline constexpr int kPlaceOpen = 1;
inline constexpr int kPlaceRead = 2;
inline constexpr int kPlaceWrite = 3;

// The time one character takes on the line: a start bit, the data bits and the stop bits.
inline std::chrono::microseconds CharacterTime(const SerialSettings& settings) {
  const std::uint32_t baud = settings.baudRate == 0 ? 1 : settings.baudRate;
  const std::uint64_t bits =
      1 + static_cast<std::uint64_t>(settings.dataBits) + (settings.stopBits == 0 ? 1 : 2);
  return std::chrono::microseconds((bits * 1000000 + baud - 1) / baud);
}

struct Cluster {
  std::string text;
  int lineErrors = 0;
};

// The part of the port that lives on the main thread. Posted messages hold it weakly, so a message
// that runs after the port was destroyed does nothing; the generation drops events of a session
// that was closed before they were processed.
struct MainSide {
  SerialPort::RxClusterHandler onRxCluster;
  SerialPort::ProcessErrorHandler onProcessError;
  SerialSettings settings;
  std::deque<Cluster> clusters;
  std::uint64_t generation = 0;
};

// Hands a cluster of session `generation` to the main thread (any thread may call it).
inline void PostCluster(EventLoop& loop, std::weak_ptr<MainSide> main, std::uint64_t generation,
                        Cluster cluster) {
  loop.Post([main = std::move(main), generation, cluster = std::move(cluster)]() mutable {
    std::shared_ptr<MainSide> side = main.lock();
    if (!side || side->generation != generation) return;
    side->clusters.push_back(std::move(cluster));
    if (side->onRxCluster) side->onRxCluster();
  });
}

// Hands an error event to the main thread; it is raised there when its noise level is at most the
// port's errorNoise.
inline void PostError(EventLoop& loop, std::weak_ptr<MainSide> main, std::uint64_t generation,
                      int place, int code, std::string message, int noise) {
  loop.Post([main = std::move(main), generation, place, code, message = std::move(message), noise] {
    std::shared_ptr<MainSide> side = main.lock();
    if (!side || side->generation != generation) return;
    if (noise <= side->settings.errorNoise && side->onProcessError) {
      side->onProcessError(place, code, message, noise);
    }
  });
}

// The worker's cluster in the making: it closes when it reaches the cluster size, holds a line
// error, or its time is up (the fixed extra time plus the time its characters took on the line,
// counted from its first byte); without the fixed extra time, with every read.
class ClusterAssembler {
 public:
  using SteadyClock = std::chrono::steady_clock;

  ClusterAssembler(const SerialSettings& settings, std::function<void(Cluster)> deliver)
      : settings_(settings),
        characterTime_(CharacterTime(settings)),
        deliver_(std::move(deliver)) {}

  // Takes the bytes of one read and the line-error flags seen with them.
  void Receive(std::string_view bytes, int lineErrors) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      if (!due_) firstByte_ = SteadyClock::now();
      const std::size_t room = settings_.clusterSize > cluster_.text.size()
                                   ? settings_.clusterSize - cluster_.text.size()
                                   : 1;
      const std::size_t take = std::min(room, bytes.size() - pos);
      cluster_.text.append(bytes.substr(pos, take));
      pos += take;
      due_ = firstByte_ + std::chrono::milliseconds(settings_.clusterCloseExtraMs) +
             characterTime_ * static_cast<long>(cluster_.text.size());
      if (cluster_.text.size() >= settings_.clusterSize) Close();
    }
    if (lineErrors != 0) {
      cluster_.lineErrors |= lineErrors;
      Close();
    }
    // Without the extra time the bytes are handed over as they arrive (fast answers, which look
    // for the final result code themselves).
    if (settings_.clusterCloseExtraMs == 0) Close();
  }

  // Hands over what waits, if anything.
  void Close() {
    if (cluster_.text.empty() && cluster_.lineErrors == 0) return;
    deliver_(std::move(cluster_));
    cluster_ = Cluster{};
    due_.reset();
  }

  void CloseIfDue(SteadyClock::time_point now) {
    if (due_ && *due_ <= now) Close();
  }

  // When the waiting cluster closes; none while nothing waits.
  const std::optional<SteadyClock::time_point>& due() const { return due_; }

 private:
  const SerialSettings settings_;
  const std::chrono::microseconds characterTime_;
  std::function<void(Cluster)> deliver_;
  Cluster cluster_;
  SteadyClock::time_point firstByte_;
  std::optional<SteadyClock::time_point> due_;
};

// An open port of a system: the device and the worker thread that reads and writes it.
class PortSession {
 public:
  virtual ~PortSession() = default;
  // Hands the bytes to the worker's asynchronous write; false (the bytes not taken) while the
  // previous write still runs.
  virtual bool StartWrite(std::string_view bytes) = 0;
};

// The part of one open port's session that is the same on every system: where its clusters and
// errors go, the cluster assembler of its worker, and the write that the main thread hands to the
// worker. A system's session derives from it, gives the worker's wake-up and the error of a write
// on a lost line, and starts its worker (and ends it in its destructor, before this part goes).
class SessionCore : public PortSession {
 public:
  bool StartWrite(std::string_view bytes) final {
    {
      std::lock_guard lock(mutex_);
      if (writing_) return false;
      writing_ = true;
      pendingWrite_.assign(bytes);
    }
    Wake();
    return true;
  }

 protected:
  SessionCore(EventLoop& loop, std::weak_ptr<MainSide> main, std::uint64_t generation,
              const SerialSettings& settings)
      : loop_(loop),
        main_(std::move(main)),
        generation_(generation),
        settings_(settings),
        clusters_(settings, [this](Cluster cluster) {
          PostCluster(loop_, main_, generation_, std::move(cluster));
        }) {}

  // Wakes the worker for a write handed over (any thread).
  virtual void Wake() = 0;
  // The system's error of a write on a line that was lost.
  virtual SysError WriteOnALostLine() const = 0;

  void PostError(int place, int code, std::string message, int noise) {
    serial::PostError(loop_, main_, generation_, place, code, std::move(message), noise);
  }

  // Worker, with mutex_ held: takes the write the main thread handed over, when none is under way,
  // into writeBuffer_ with its time limit in writeDue_; true when it is to be made now. On a lost
  // line it fails at once instead (nothing is written).
  bool TakePendingWriteLocked() {
    if (!writing_ || writeDue_ || pendingWrite_.empty()) return false;
    writeBuffer_.swap(pendingWrite_);
    pendingWrite_.clear();
    if (lineLost_) {
      writeBuffer_.clear();
      writing_ = false;
      const SysError error = WriteOnALostLine();
      PostError(kPlaceWrite, error.code, "Error writing Port (" + error.message + ")", 0);
      return false;
    }
    writeDue_ = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(settings_.writeTimeoutExtraMs) +
                characterTime_ * static_cast<long>(writeBuffer_.size());
    return true;
  }

  // Worker, with mutex_ held: the write is over (done, failed or out of time); the next is taken.
  void FinishWriteLocked() {
    writeBuffer_.clear();
    writeDue_.reset();
    writing_ = false;
  }

  EventLoop& loop_;
  const std::weak_ptr<MainSide> main_;
  const std::uint64_t generation_;
  const SerialSettings settings_;
  const std::chrono::microseconds characterTime_ = CharacterTime(settings_);
  std::atomic<bool> stop_{false};

  // Worker thread only.
  ClusterAssembler clusters_;
  std::optional<std::chrono::steady_clock::time_point> writeDue_;
  std::string writeBuffer_;
  bool lineLost_ = false;

  // Shared with the main thread.
  std::mutex mutex_;
  bool writing_ = false;
  std::string pendingWrite_;
};

// The main-thread half of a SerialPort, shared by the systems' ports: the handlers, the settings,
// the queue of received clusters, and opening, sending and closing around the system's session.
class ClusteredSerialPort : public SerialPort {
 public:
  // The system's error numbers for a send on a closed port and for one dropped while the previous
  // write runs.
  struct SendErrorCodes {
    int notOpen;
    int busy;
  };

  ClusteredSerialPort(EventLoop& loop, SendErrorCodes codes)
      : loop_(loop), main_(std::make_shared<MainSide>()), codes_(codes) {}

  void SetActive(bool active) final {
    if (active == Active()) return;
    if (!active) {
      Close();
      return;
    }
    NextGeneration();
    Result<std::unique_ptr<PortSession>> session = OpenSession();
    if (!session) {
      PostMainError(kPlaceOpen, session.error().code,
                    "Error reopening Port (" + session.error().message + ")", 0);
      return;
    }
    session_ = std::move(session.value());
  }

  bool Active() const final { return session_ != nullptr; }

  void Send(std::string_view bytes) final {
    if (bytes.empty()) return;
    if (!session_) {
      PostMainError(kPlaceWrite, codes_.notOpen, "Error writing Port (the port is not open)", 0);
      return;
    }
    if (!session_->StartWrite(bytes)) {
      PostMainError(kPlaceWrite, codes_.busy, "Previous write still running; data dropped", 2);
    }
  }

  void SetHandlers(RxClusterHandler onRxCluster, ProcessErrorHandler onProcessError) final {
    main_->onRxCluster = std::move(onRxCluster);
    main_->onProcessError = std::move(onProcessError);
  }

  void Configure(const SerialSettings& settings) final {
    main_->settings = settings;
    if (main_->settings.commPort.size() > 255) main_->settings.commPort.resize(255);
    if (main_->settings.clusterSize == 0) main_->settings.clusterSize = 1;
  }

  const SerialSettings& Settings() const final { return main_->settings; }

  int NextClusterSize() const final {
    return main_->clusters.empty() ? -1 : static_cast<int>(main_->clusters.front().text.size());
  }

  int NextClusterLineErrors() const final {
    return main_->clusters.empty() ? 0 : main_->clusters.front().lineErrors;
  }

  std::string ReadNextCluster() final {
    if (main_->clusters.empty()) return {};
    std::string text = std::move(main_->clusters.front().text);
    main_->clusters.pop_front();
    return text;
  }

 protected:
  // A session begins or ends: what its predecessor left waiting, queued or posted, is dropped.
  void NextGeneration() {
    ++main_->generation;
    main_->clusters.clear();
  }

  // Errors found on the main thread are posted too, so that handlers always run where the program
  // processes messages.
  void PostMainError(int place, int code, std::string message, int noise) {
    PostError(loop_, main_, main_->generation, place, code, std::move(message), noise);
  }

  // Opens the device named in the settings (main_->settings) and starts its worker for the
  // current generation; the error says what the user needs to fix.
  virtual Result<std::unique_ptr<PortSession>> OpenSession() = 0;
  // Ends a session: the system's steps around stopping its worker and closing the device.
  virtual void EndSession(std::unique_ptr<PortSession> session) = 0;

  // Closes an open port; the systems' destructors call it (EndSession is theirs).
  void Close() {
    if (!session_) return;
    EndSession(std::move(session_));
    NextGeneration();
  }

  EventLoop& loop_;
  std::shared_ptr<MainSide> main_;

 private:
  const SendErrorCodes codes_;
  std::unique_ptr<PortSession> session_;
};

}  // namespace telmira::platform::serial
