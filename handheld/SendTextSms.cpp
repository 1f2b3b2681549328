#include "handheld/SendTextSms.h"

#include "relay/RelayProtocol.h"

namespace telmira {

std::string_view SendTextSms(platform::SmsService& sms, AnsiCodePage codePage, bool statusReport,
                             std::string_view number, std::string_view message) {
  platform::SmsSubmission submission;
  submission.number = AnsiToUtf16(number, codePage);
  submission.text = AnsiToUtf16(message, codePage);
  submission.statusReport = statusReport;

  auto handle = sms.Open();
  if (!handle) return kAnswerErrorOpeningSms;
  // The identifier alone decides: 0 means the service did not take the message.
  const std::uint32_t messageId = handle.value()->SendMessage(submission);
  handle.value().reset();  // closes the service
  return messageId != 0 ? kAnswerSendSuccess : kAnswerErrorSending;
}

}  // namespace telmira
