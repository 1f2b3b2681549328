// TDM1, the data module of the modem link: the serial port, the PDU codec, the watchdog, the INI
// file's modem initialisation, the AT command exchange and the SMS submission dialogue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modem/ModemAnswer.h"
#include "modem/TelmiraContext.h"
#include "pdu/Text2pdu.h"
#include "platform/serial_port.h"

namespace telmira {

// What became of one command. `failed` is what RunState.Failed holds after it, so a caller may
// test either; the plug-ins read RunState.
struct CommandOutcome {
  enum class Status {
    kAnswered,     // an answer came; it may be a failure (then `failed`)
    kEmulated,     // written to the emulation file, no answer awaited
    kPortClosed,   // the port is not open: nothing was sent and Failed kept its value
    kTerminating,  // the run is terminating: nothing was sent, and the command failed
    kNoAnswer,     // the wait ended without an answer: after 600 polls, on a port error or when
                   // the port closed or the run began terminating
  };
  Status status = Status::kAnswered;
  bool failed = false;

  bool operator==(const CommandOutcome&) const = default;
};

class TDM1 {
 public:
  // The answer to a command is awaited for 600 polls of 100 ms (the "60 sec" of the trace line).
  static constexpr int kAnswerPolls = 600;
  static constexpr std::uint32_t kPollMs = 100;
  // Every SendSms reopens the port: close, configure, open, wait 500 ms, process messages.
  static constexpr std::uint32_t kReopenWaitMs = 500;
  // Without a time limit (WAIT 0) nothing else would end a port that never opens: after this many
  // attempts (about a minute) SendSms gives up with result 0.
  static constexpr int kOpenAttemptsWithoutLimit = 120;
  // Fast answers: bytes are taken as they arrive; the wait wakes for them or after a millisecond,
  // 60000 times (60 s, less when data keeps coming without a final code).
  static constexpr std::uint32_t kFastPollMs = 1;
  static constexpr int kFastAnswerPolls = 60'000;
  // Fast answers: a "+CMGS:" line that no final code follows counts once the line was quiet for
  // this many polls (the quarter of a second that closes a cluster in the default mode).
  static constexpr int kFastQuietPolls = 250;
  // Fast answers reserve this many concatenation references of the user's counter at a time.
  static constexpr std::uint32_t kReferenceBlock = 16;
  // Time for an ESC to leave before the port closes or the process ends.
  static constexpr std::uint32_t kEscapeLeaveMs = 20;

  // `port` is the serial component; the module takes it over and routes its events here.
  TDM1(TelmiraContext& ctx, std::unique_ptr<platform::SerialPort> port);
  ~TDM1();
  TDM1(const TDM1&) = delete;
  TDM1& operator=(const TDM1&) = delete;

  // The module's creation: port settings (a failure lands in LastError), the plug-in start-up,
  // LogFile from the INI file and InitCommands from its INIT-MODEM section.
  void DataModuleCreate();

  // Sends one command exactly as given and waits for its answer; the outcome is returned and is
  // also in Failed, AnswerReceived, LastAnswer and LastError. In emulation the command goes to the
  // emulation file. Once the application is terminating nothing is sent and Failed is set.
  CommandOutcome SendCommand(std::string_view command);

  // Submits one message to one recipient: 200 when the modem accepted every part, else 0.
  int SendSms(std::string_view smscNumber, std::string_view recipient, std::string_view userHeader,
              std::string_view userData);

  // Event handlers, run on the main thread while messages are processed.
  void SerialPortRxClusterEvent();
  void SerialPortProcessError(int place, int code, const std::string& message, int noise);
  void Timer1Timer();

  // Timer1: the watchdog's interval (0 never fires) and switching it on.
  void EnableWatchdog(std::uint32_t intervalMs);
  void DisableWatchdog();

  TelmiraContext& Context() { return ctx_; }
  platform::SerialPort& SerialPort() { return *port_; }
  TText2pdu& Text2pdu() { return text2pdu_; }

  // The modem initialisation commands, without their CR.
  std::vector<std::string> InitCommands;
  // How many PDUs of the last SendSms the modem accepted.
  int SubmittedParts = 0;

 private:
  // The codec's environment: the local clock's minute and the main thread's message pump.
  class CodecWiring final : public CodecEnvironment {
   public:
    explicit CodecWiring(TelmiraContext& ctx) : ctx_(ctx) {}
    // The concatenation reference: the minute, or with fast answers the user's counter (1 to 255),
    // so that no wait at minute 00 is needed and two messages of one minute differ. A run reserves
    // a block of kReferenceBlock values of the counter at a time. Where no counter can be kept,
    // the references start at a random value (standard error says so once), so two runs of one
    // minute still differ, and minute 00 is never waited for.
    int CurrentMinute() override;
    // With fast answers only concatenated messages read the counter.
    bool SinglePartsReadTheReference() override { return !ctx_.state.FastAnswers; }

    void ProcessMessages() override { ctx_.loop.ProcessMessages(); }
    void Sleep(int milliseconds) override {
      ctx_.loop.Sleep(static_cast<std::uint32_t>(milliseconds < 0 ? 0 : milliseconds));
    }
    bool Terminating() override { return ctx_.loop.Terminating(); }

   private:
    TelmiraContext& ctx_;
    // The references still reserved: next_ up to (not including) end_; 0 and 0 when none.
    std::uint32_t next_ = 0;
    std::uint32_t end_ = 0;
    bool counterLost_ = false;  // no counter can be kept: the references count from a random start
  };

  void ApplyPortSettings();
  bool ReopenPort();
  // Sends ESC when the modem waits for a PDU that will not come, so that it quits the message.
  void ReleasePrompt();
  // Fast answers, after the first opening: ESC goes out ahead of the first command.
  void ClearPendingPrompt();
  // Fast answers: complete answers left behind the previous answer's final code came before the
  // command now sent, so they are none of its answer: traced and set aside.
  void SetAsideStaleAnswers();
  CommandOutcome AwaitFastAnswer();
  void TakeFastAnswer(const ModemAnswer& answer);
  int SubmitParts(std::string_view smscNumber, std::string_view recipient,
                  std::string_view userHeader, std::string_view userData);

  TelmiraContext& ctx_;
  std::unique_ptr<platform::SerialPort> port_;
  CodecWiring codecWiring_;
  TText2pdu text2pdu_;
  std::string sentCommand_;  // the command whose answer is awaited (or was last)
  // Fast answers: the bytes received for the awaited command, their line errors, and when the last
  // of them came (in polls).
  bool awaiting_ = false;
  std::string answerBuffer_;
  int answerLineErrors_ = 0;
  bool answerSubmitted_ = false;
  int polls_ = 0;
  int lastBytesPoll_ = 0;
  // Fast answers: the port stays open from one SendSms to the next while they succeed, and the
  // modem is prepared once per opening (for the SMS centre it was prepared with).
  bool portKeptOpen_ = false;
  std::optional<std::string> preparedFor_;
  // Fast answers: the first opening of the run begins with ESC, which ends a message a modem was
  // left waiting for. It goes out in one write with the first command, so neither waits for the
  // other; the modem answers it only when it was waiting for a PDU.
  bool promptCleared_ = false;
  bool escapeFirst_ = false;  // the next command is sent behind an ESC
  // An ESC was sent and the OK it may bring has not been told apart from the answers to the
  // commands behind it. The modem answers in order, so such an OK comes before the prompt: an OK
  // to AT+CMGS= meanwhile counts only once the line was quiet for kFastQuietPolls, and anything
  // coming behind it shows that it was the ESC's (and the previous answers one behind).
  bool escapeAnswerMayCome_ = false;
  std::size_t heldOk_ = 0;  // bytes of answerBuffer_ that are an OK to AT+CMGS= so held; 0: none
  // The modem gave the prompt and has not yet answered the PDU (nor been sent ESC).
  bool promptPending_ = false;
  // Fast answers: the port opened once in this run; until then a lasting open failure (no such
  // device, no permission) ends the attempts at once.
  bool everOpened_ = false;
  bool lastingOpenFailure_ = false;
  int watchdogTimer_ = 0;  // 0: not armed
  std::uint32_t watchdogIntervalMs_ = 0;
};

}  // namespace telmira
