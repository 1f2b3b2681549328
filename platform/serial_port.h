// Platform layer: the serial port to the modem (portable interface, no system header).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/event_loop.h"

namespace telmira::platform {

// Settings of the port; they can be changed while the port is closed.
struct SerialSettings {
  std::string commPort = "COM1";  // port name, at most 255 characters
  std::uint32_t baudRate = 115200;
  int dataBits = 8;
  int stopBits = 0;                         // 0: one stop bit
  int errorNoise = 255;                     // errors with a noise level above this are not reported
  std::uint32_t writeTimeoutExtraMs = 500;  // added to the per-character allowance of a write
  std::uint32_t clusterCloseExtraMs = 250;  // added to the per-character allowance of a cluster;
                                            // 0: the bytes of every read are a cluster at once
  std::size_t clusterSize = 3072;           // a cluster closes early when this many bytes wait
};

// The serial component of the modem link. Received data is gathered into clusters on a worker
// thread; every cluster and every error event is handed to the main thread through the event loop,
// so the handlers run only where the program processes messages.
class SerialPort {
 public:
  // Raised once per received cluster, on the main thread.
  using RxClusterHandler = std::function<void()>;
  // Raised on the main thread for every event whose noise level is at most `errorNoise`:
  // noise 0 an error, 1 a warning, 2 information. `message` is the component's text, such as
  // "Error reopening Port"; `place` and `code` tell where and which OS error (informational).
  using ProcessErrorHandler =
      std::function<void(int place, int code, const std::string& message, int noise)>;

  virtual ~SerialPort() = default;

  virtual void SetHandlers(RxClusterHandler onRxCluster, ProcessErrorHandler onProcessError) = 0;

  // Takes effect at the next open.
  virtual void Configure(const SerialSettings& settings) = 0;
  virtual const SerialSettings& Settings() const = 0;

  // true opens the named port with the set speed, 8N1, no flow control, DTR and RTS raised; a
  // failed open leaves the port closed and is reported as an error event with noise 0. false closes
  // the port, dropping DTR and RTS.
  virtual void SetActive(bool active) = 0;
  virtual bool Active() const = 0;

  // Hands the bytes to an asynchronous write and returns at once. An empty text sends nothing. A
  // write not finished within its time-out is reported with noise 0; a send while the previous
  // write still runs is dropped and reported with noise 2.
  virtual void Send(std::string_view bytes) = 0;

  // The next queued cluster: its size (negative when none), its line-error flags (0 when the line
  // was clean), and its text, which removes it from the queue.
  virtual int NextClusterSize() const = 0;
  virtual int NextClusterLineErrors() const = 0;
  virtual std::string ReadNextCluster() = 0;

  // Whether a failed open (an error event of `place` and `code`) cannot mend itself by waiting:
  // the device does not exist, or the user may not open it. A port held by another program, or
  // one being plugged in, may open later.
  virtual bool OpenFailureIsLasting(int place, int code) const {
    (void)place;
    (void)code;
    return false;
  }

  // What the user can do about an error event (its `place` and `code`), in a few words for the
  // diagnostic line beside the event's message; empty when there is nothing to add.
  virtual std::string ErrorAdvice(int place, int code) const {
    (void)place;
    (void)code;
    return {};
  }
};

// The system's serial port; events go through `loop`.
std::unique_ptr<SerialPort> MakeSystemSerialPort(EventLoop& loop);

}  // namespace telmira::platform
