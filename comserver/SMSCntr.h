// The SMSCntr object without COM: what SendSMS and Close do between the caller's UTF-16 strings and
// the relay server. The COM class wraps this; the Linux client smscntr uses it directly.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "comserver/RelayExchange.h"
#include "platform/device_address.h"
#include "platform/tcp.h"
#include "relay/AnsiCodePage.h"

namespace telmira {

// The results of SendSMS and Close: 1 (S_FALSE) when the exchange with the device completed,
// whatever its answer says, and 0 (S_OK) when any step failed.
inline constexpr long kExchangeCompleted = 1;
inline constexpr long kExchangeFailed = 0;

// The answer to a number holding "|", the separator of number and message: the server would take
// the text behind it for the message. Refused before any connection.
inline constexpr std::string_view kAnswerNumberWithSeparator = "Invalid phone number";

// The answer to a message holding a 0 character (U+0000): the block ends its text at the first
// byte 0, so the rest would be lost while the answer said "Send success". Refused before any
// connection; a number holding one gets kAnswerNumberWithSeparator.
inline constexpr std::string_view kAnswerMessageWithNul = "Invalid message: it holds a 0 character";

// A number whose first character is "8" has it replaced by "+7" (a national Russian number in
// international form); nothing else is changed or checked.
std::string RewriteNumber(std::string_view ansiNumber);

class SMSCntr {
 public:
  // `codePage` is the PC's ANSI code page, in which request texts travel; `answerTimeLimit` bounds
  // the wait for each answer (RelayExchange).
  SMSCntr(platform::SocketService& sockets, platform::DeviceAddressSource& device,
          AnsiCodePage codePage, std::chrono::milliseconds answerTimeLimit = kAnswerTimeLimit)
      : sockets_(sockets),
        device_(device),
        codePage_(codePage),
        answerTimeLimit_(answerTimeLimit) {}

  // Sends `message` to `number` through the device. A number holding "|" or a 0 unit is refused
  // (kAnswerNumberWithSeparator, kExchangeFailed), and so is a message holding a 0 unit
  // (kAnswerMessageWithNul): nothing is ever cut.
  long SendSMS(std::u16string_view number, std::u16string_view message, std::u16string& answer);

  // Asks the relay server to end (the empty request); it normally answers "Exiting!".
  long Close(std::u16string& answer);

  // The request text SendSMS puts in the block, in the ANSI code page.
  std::string SendRequestText(std::u16string_view number, std::u16string_view message) const;

 private:
  long Finish(const RelayOutcome& outcome, std::u16string& answer) const;

  platform::SocketService& sockets_;
  platform::DeviceAddressSource& device_;
  AnsiCodePage codePage_;
  std::chrono::milliseconds answerTimeLimit_;
};

}  // namespace telmira
