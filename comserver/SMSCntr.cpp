#include "comserver/SMSCntr.h"

#include "relay/RelayProtocol.h"

namespace telmira {

std::string RewriteNumber(std::string_view ansiNumber) {
  if (!ansiNumber.empty() && ansiNumber.front() == '8') {
    return "+7" + std::string(ansiNumber.substr(1));
  }
  return std::string(ansiNumber);
}

std::string SMSCntr::SendRequestText(std::u16string_view number,
                                     std::u16string_view message) const {
  return MakeSendRequestText(RewriteNumber(Utf16ToAnsi(number, codePage_)),
                             Utf16ToAnsi(message, codePage_));
}

long SMSCntr::SendSMS(std::u16string_view number, std::u16string_view message,
                      std::u16string& answer) {
  if (number.find(u'\0') != std::u16string_view::npos ||
      RewriteNumber(Utf16ToAnsi(number, codePage_)).find(kRelaySeparator) != std::string::npos) {
    return Finish(RelayOutcome{std::string(kAnswerNumberWithSeparator), false}, answer);
  }
  if (message.find(u'\0') != std::u16string_view::npos) {
    return Finish(RelayOutcome{std::string(kAnswerMessageWithNul), false}, answer);
  }
  return Finish(
      RelayExchange(sockets_, device_, SendRequestText(number, message), answerTimeLimit_), answer);
}

long SMSCntr::Close(std::u16string& answer) {
  // The empty text: a block of 255 bytes 0, the stop request.
  return Finish(RelayExchange(sockets_, device_, "", answerTimeLimit_), answer);
}

long SMSCntr::Finish(const RelayOutcome& outcome, std::u16string& answer) const {
  answer = AnsiToUtf16(outcome.answer, codePage_);
  return outcome.completed ? kExchangeCompleted : kExchangeFailed;
}

}  // namespace telmira
