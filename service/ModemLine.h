// One modem's line for the pool: the port is opened once and kept open, and every command is
// answered in the fast way of the modem link (the bytes are taken as they arrive and the answer
// ends at the modem's final result code, the PDU prompt, or a "+CMGS:" line after which the line
// stays quiet). The time limit of each command is the caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "modem/ModemAnswer.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"

namespace telmira::service {

struct LineReply {
  enum class Status {
    kAnswered,  // `answer` is the modem's answer (which may be an error)
    kNoAnswer,  // the time limit passed first
    kPortLost,  // the port reported an error or closed: the modem is gone
  };
  Status status = Status::kNoAnswer;
  ModemAnswer answer;
  std::string error;  // for kPortLost: the port's message
};

class ModemLine {
 public:
  // A "+CMGS:" line that no final code follows counts once the line was quiet this long.
  static constexpr std::chrono::milliseconds kQuietAfterSubmission{250};

  // The port's events reach the line through `loop`, which only the calling thread runs.
  // `monotonicMs` is the clock of the time limits.
  ModemLine(platform::EventLoop& loop, std::unique_ptr<platform::SerialPort> port,
            std::function<std::int64_t()> monotonicMs);
  ~ModemLine();
  ModemLine(const ModemLine&) = delete;
  ModemLine& operator=(const ModemLine&) = delete;

  // Opens the device at the speed; false with the port's message.
  bool Open(const std::string& device, std::uint32_t speed, std::string& error);
  void Close();
  bool IsOpen() const;

  // Sends `command` exactly as given (with its CR, or a PDU with Ctrl-Z) and waits for its answer.
  LineReply Exchange(std::string_view command, std::chrono::milliseconds limit);
  // Sends bytes without awaiting anything (ESC to leave the PDU prompt).
  void Write(std::string_view bytes);

 private:
  void OnCluster();
  void OnError(const std::string& message, int noise);

  platform::EventLoop& loop_;
  std::unique_ptr<platform::SerialPort> port_;
  std::function<std::int64_t()> now_;
  std::string buffer_;  // bytes received and not yet part of an answer
  int lineErrors_ = 0;
  std::int64_t lastBytesMs_ = 0;
  bool portError_ = false;
  std::string portMessage_;
};

}  // namespace telmira::service
