// One modem's line for the pool: the port is opened once and kept open, and every command is
// answered in the fast way of the modem link (the bytes are taken as they arrive and the answer
// ends at the modem's final result code, the PDU prompt, or a "+CMGS:" line after which the line
// stays quiet). The time limit of each command is the caller's.
//
// A command that got no answer within its limit may still get one later, and that answer would
// be taken for the next command's: the dialogue would run one answer behind (a message taken as
// sent on the answer to the one before it). So after such a command the line is trusted again
// only once it is back in step: it waits until the modem is quiet, sends a plain AT, and counts
// the line as in step when that AT got an OK of its own (no other answer before it) and nothing
// followed that OK. What came meanwhile is set aside. This holds across a close and a new open:
// the modem may answer after the port was opened again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  std::string error;  // for kPortLost: the port's message; for kNoAnswer: what was not answered
  // What the line set aside before the command went, while it got back in step after an
  // unanswered command (a late answer, for the log); empty when nothing was.
  std::string setAside;
};

class ModemLine {
 public:
  // A "+CMGS:" line that no final code follows counts once the line was quiet this long.
  static constexpr std::chrono::milliseconds kQuietAfterSubmission{250};
  // How long the line must be quiet before and after the AT that brings it back in step.
  static constexpr std::chrono::milliseconds kSettle{500};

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
  // When an earlier command went unanswered, the line is first brought back in step (within twice
  // `limit`); when that fails the command is not sent and the reply is kNoAnswer.
  LineReply Exchange(std::string_view command, std::chrono::milliseconds limit);
  // Sends bytes without awaiting anything (ESC to leave the PDU prompt). Whatever the modem
  // answers to them is not the next command's: the line gets back in step before that.
  void Write(std::string_view bytes);
  // Whether the line waits for an answer that did not come (and gets back in step first).
  bool OutOfStep() const { return outOfStep_; }

 private:
  LineReply Converse(std::string_view command, std::int64_t deadline);
  bool Resynchronise(std::chrono::milliseconds limit, LineReply& failure);
  // Waits until no byte came for kSettle (from `since` at the earliest) or the deadline; false
  // when the port was lost.
  bool WaitQuiet(std::int64_t since, std::int64_t deadline);
  bool Lost(LineReply& reply, const char* fallback) const;
  void SetAside();
  void OnCluster();
  void OnError(const std::string& message, int noise);

  platform::EventLoop& loop_;
  std::unique_ptr<platform::SerialPort> port_;
  std::function<std::int64_t()> now_;
  std::string buffer_;  // bytes received and not yet part of an answer
  int lineErrors_ = 0;
  std::int64_t lastBytesMs_ = 0;
  bool outOfStep_ = false;   // a command went unanswered: its answer may still come
  bool owedPrompt_ = false;  // ... and it was AT+CMGS=: the modem may be waiting for a PDU
  std::string setAside_;     // what was set aside while getting back in step
  std::vector<std::string> heldUnsolicited_;  // unsolicited codes among it, for the next reply
  bool portError_ = false;
  std::string portMessage_;
};

}  // namespace telmira::service
